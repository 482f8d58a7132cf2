import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { accountDisplay } from './account/accountDisplay';
import { AccountMenu } from './AccountMenu';
import { signedOutAccount, useAccountStore } from './accountStore';
import type { AccountStatus } from './records/serverRecords';
import { setSettingsScrollTarget } from './settingsScrollTarget';
import { theme } from './theme';
import { ToastHost } from './toasts';

type Status = Partial<AccountStatus>;

const ada: Status = { authenticated: true, name: 'ada lovelace', email: 'ada@example.com' };

let statusAnswers: Array<{ status: number; body: string }>;
let fetchMock: ReturnType<typeof vi.fn>;

function answerStatus(status: Status, code = 200) {
  statusAnswers.push({ status: code, body: JSON.stringify(status) });
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.clear();
  useAccountStore.setState({ account: signedOutAccount });
  statusAnswers = [];
  fetchMock = vi.fn(async (path: string) => {
    if (path !== '/api/pro/status') return new Response('{"ok":true}', { status: 200 });
    const next = statusAnswers.shift() ?? { status: 200, body: '{"authenticated":false}' };
    return new Response(next.body, { status: next.status });
  });
  vi.stubGlobal('fetch', fetchMock);
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

const statusReads = () => fetchMock.mock.calls.filter(([path]) => path === '/api/pro/status').length;
const wait = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const signIn = (status: Status) => act(() => useAccountStore.setState({ account: { orgs: [], authenticated: true, ...status } }));

function drawMenu(collapsed = false) {
  const onSelect = vi.fn();
  const view = render(
    <>
      <AccountMenu collapsed={collapsed} onSelect={onSelect} />
      <ToastHost />
    </>,
  );
  const rerender = (next: boolean) =>
    view.rerender(
      <>
        <AccountMenu collapsed={next} onSelect={onSelect} />
        <ToastHost />
      </>,
    );
  return { onSelect, rerender, unmount: view.unmount };
}

const row = () => screen.getByTestId('account-row');

describe('the name and the initial', () => {
  it.each<[string, Status, string | null, string, string]>([
    ['the name, title-cased', { name: 'ada LOVELACE', github_login: 'ada' }, 'Someone', 'Ada Lovelace', 'A'],
    ['a two-word GitHub login', { github_login: 'mARY   jane' }, 'Someone', 'Mary Jane', 'M'],
    ['the stored user name', { email: 'x@example.com' }, 'Grace Hopper', 'Grace Hopper', 'G'],
    ['the e-mail local part', { email: 'dev.ops@example.com' }, null, 'Dev.ops', 'D'],
    ['an empty name, which still counts', { name: '', github_login: 'ada', email: 'sam@example.com' }, null, '', 'S'],
    ['an empty stored name, which still counts', { email: 'sam@example.com' }, '', '', 'S'],
    ['nothing at all', {}, null, '', '?'],
  ])('%s', (_case, status, stored, name, initial) => {
    expect(accountDisplay({ authenticated: true, orgs: [], ...status }, stored)).toEqual({ name, initial });
  });

  it('reads the stored user name afresh at each drawing', () => {
    drawMenu();
    signIn({ email: 'x@example.com' });
    expect(screen.getByTestId('account-name')).toHaveTextContent('X');
    localStorage.setItem('kestrune:userName', 'Grace Hopper');
    signIn({ email: 'x@example.com' });
    expect(screen.getByTestId('account-name')).toHaveTextContent('Grace Hopper');
  });
});

describe('reading the account', () => {
  it('reads 3000 ms after mounting and on every finished sign-in, and at no other time', async () => {
    answerStatus(ada);
    drawMenu();
    expect(screen.getByTestId('sign-in-label')).toHaveTextContent('Sign In');
    await wait(2999);
    expect(statusReads()).toBe(0);
    await wait(1);
    expect(statusReads()).toBe(1);
    expect(screen.getByTestId('account-name')).toHaveTextContent('Ada Lovelace');
    await wait(120_000);
    expect(statusReads()).toBe(1);
    answerStatus({ authenticated: false });
    await act(async () => {
      window.dispatchEvent(new CustomEvent('kestrune:auth-complete'));
    });
    expect(statusReads()).toBe(2);
    expect(screen.getByTestId('sign-in-label')).toBeInTheDocument();
  });

  it('keeps the last record on a failed read', async () => {
    signIn(ada);
    statusAnswers.push({ status: 500, body: '{"authenticated":false}' }, { status: 200, body: 'not json' });
    drawMenu();
    await wait(3000);
    await act(async () => {
      window.dispatchEvent(new CustomEvent('kestrune:auth-complete'));
    });
    expect(statusReads()).toBe(2);
    expect(screen.getByTestId('account-name')).toHaveTextContent('Ada Lovelace');
  });

  it('cancels the first read when unmounted before it, and shows the last account at once when mounted again', async () => {
    const first = drawMenu();
    first.unmount();
    await wait(5000);
    expect(statusReads()).toBe(0);
    signIn(ada);
    drawMenu();
    expect(screen.getByTestId('account-name')).toHaveTextContent('Ada Lovelace');
  });

  it('shows a failed sign-in of the host as an error toast, while mounted', async () => {
    const { unmount } = drawMenu();
    act(() => {
      window.dispatchEvent(new CustomEvent('kestrune:auth-error', { detail: 'Exchange failed' }));
    });
    expect(screen.getByRole('alert')).toHaveTextContent('Sign-in failedExchange failed');
    unmount();
    render(<ToastHost />);
    act(() => {
      window.dispatchEvent(new CustomEvent('kestrune:auth-error', { detail: 'Exchange failed' }));
    });
    expect(screen.queryByRole('alert')).toBeNull();
  });
});

describe('the avatar', () => {
  it.each([
    ['https://avatars.example.com/u/1.png', true],
    ['http://avatars.example.com/u/1.png', false],
    ['javascript:alert(1)', false],
    ['data:image/png;base64,AAAA', false],
    ['//avatars.example.com/u/1.png', false],
  ])('%s is drawn as a picture: %s', (url, picture) => {
    drawMenu();
    signIn({ ...ada, avatar_url: url });
    const image = screen.queryByTestId('account-avatar');
    expect(image !== null).toBe(picture);
    if (image) {
      expect(image).toHaveAttribute('src', url);
      expect(image).toHaveAttribute('referrerpolicy', 'no-referrer');
      expect(image).toHaveAttribute('alt', '');
    } else {
      expect(screen.getByTestId('account-initial')).toHaveTextContent('A');
    }
  });
});

describe('signed out', () => {
  it('opens the sign-in card as a layer on the body, which takes the focus and closes on Escape', () => {
    drawMenu();
    fireEvent.click(row());
    const layer = screen.getByTestId('sign-in-layer');
    expect(layer.parentElement).toBe(document.body);
    expect(layer).toHaveStyle({ position: 'fixed', zIndex: '10000' });
    expect(layer).toHaveFocus();
    expect(screen.getByTestId('sign-in-card')).toContainElement(screen.getByTestId('sidebar-email-signin'));
    fireEvent.keyDown(layer, { key: 'Escape' });
    expect(screen.queryByTestId('sign-in-layer')).toBeNull();
  });

  it('keeps the card open on clicks inside it, closes it on a click around it, and starts afresh when reopened', () => {
    drawMenu();
    fireEvent.click(row());
    fireEvent.click(screen.getByTestId('sidebar-email-signin'));
    fireEvent.change(screen.getByTestId('sidebar-email-input'), { target: { value: 'ada@example.com' } });
    fireEvent.click(screen.getByTestId('sidebar-email-input'));
    expect(screen.getByTestId('sign-in-layer')).toBeInTheDocument();
    fireEvent.click(screen.getByTestId('sign-in-layer'));
    expect(screen.queryByTestId('sign-in-layer')).toBeNull();
    fireEvent.click(row());
    expect(screen.getByTestId('sidebar-email-signin')).toBeInTheDocument();
  });

  it('closes the card when the panel is done', () => {
    const { onSelect } = drawMenu();
    fireEvent.click(row());
    fireEvent.click(screen.getByTestId('signin-settings-btn'));
    expect(onSelect).toHaveBeenCalledWith('settings');
    expect(screen.queryByTestId('sign-in-layer')).toBeNull();
  });
});

describe('signed in', () => {
  it('opens the menu above the row with the name and e-mail; clicks inside keep it, a click outside closes it', () => {
    drawMenu();
    signIn(ada);
    expect(row()).not.toHaveStyle({ background: theme.surfaceHover });
    fireEvent.click(row());
    const panel = screen.getByTestId('account-menu-panel');
    expect(panel).toHaveTextContent('Ada Lovelace');
    expect(panel).toHaveTextContent('ada@example.com');
    expect(row()).toHaveStyle({ background: theme.surfaceHover });
    fireEvent.click(screen.getByTestId('account-menu-name'));
    expect(screen.getByTestId('account-menu-panel')).toBeInTheDocument();
    fireEvent.click(document.body);
    expect(screen.queryByTestId('account-menu-panel')).toBeNull();
  });

  it('Settings opens the settings at their top and Docs the documentation, each closing the menu', () => {
    const opened = vi.fn();
    vi.stubGlobal('open', opened);
    const { onSelect } = drawMenu();
    signIn(ada);
    setSettingsScrollTarget('github');
    fireEvent.click(row());
    fireEvent.click(screen.getByTestId('account-settings-btn'));
    expect('__kestrune_settings_scroll_to' in window).toBe(false);
    expect(onSelect).toHaveBeenCalledWith('settings');
    expect(screen.queryByTestId('account-menu-panel')).toBeNull();
    fireEvent.click(row());
    fireEvent.click(screen.getByTestId('account-docs-btn'));
    expect(opened).toHaveBeenCalledWith('https://kestrune.dev/docs', '_blank', 'noopener');
    expect(screen.queryByTestId('account-menu-panel')).toBeNull();
  });

  it('Sign Out asks the sidecar and shows the signed-out row at once, even when the sidecar cannot be reached', () => {
    fetchMock.mockImplementation(async () => {
      throw new TypeError('Failed to fetch');
    });
    const completed = vi.fn();
    window.addEventListener('kestrune:auth-complete', completed);
    localStorage.setItem('kestrune:userName', 'Ada');
    drawMenu();
    signIn(ada);
    fireEvent.click(row());
    fireEvent.click(screen.getByTestId('account-sign-out'));
    expect(fetchMock).toHaveBeenCalledWith('/api/pro/sign-out', { method: 'POST' });
    expect(screen.getByTestId('sign-in-label')).toBeInTheDocument();
    expect(screen.queryByTestId('account-menu-panel')).toBeNull();
    expect(localStorage.getItem('kestrune:userName')).toBe('Ada');
    expect(completed).not.toHaveBeenCalled();
    window.removeEventListener('kestrune:auth-complete', completed);
  });
});

describe('collapsed', () => {
  it.each<[string, Status | null, string | null]>([
    ['signed out', null, 'Sign In'],
    ['signed in with an e-mail', ada, 'ada@example.com'],
    ['signed in without an e-mail', { name: 'Ada' }, null],
  ])('%s: the circle alone with its tooltip, and nothing opens', (_case, status, tooltip) => {
    drawMenu(true);
    if (status) signIn(status);
    expect(row().getAttribute('title')).toBe(tooltip);
    expect(screen.queryByTestId('sign-in-label')).toBeNull();
    expect(screen.queryByTestId('account-name')).toBeNull();
    fireEvent.click(row());
    expect(screen.queryByTestId('sign-in-layer')).toBeNull();
    expect(screen.queryByTestId('account-menu-panel')).toBeNull();
    expect(row()).toHaveStyle({ background: theme.surfaceHover });
  });

  it('a click elsewhere, such as on the expand control, clears the pressed row, so the expanded row is closed', () => {
    const { rerender } = drawMenu(true);
    fireEvent.click(row());
    const expand = document.createElement('button');
    expand.addEventListener('click', () => rerender(false));
    document.body.append(expand);
    act(() => expand.click());
    expect(screen.queryByTestId('sign-in-layer')).toBeNull();
    expect(screen.getByTestId('sign-in-label')).toBeInTheDocument();
    expect(row()).not.toHaveStyle({ background: theme.surfaceHover });
    expand.remove();
  });
});
