import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { countAuthComplete, fakeSignInFetch, type ScriptedAnswer, service } from './account/testSignInFetch';
import { setSettingsScrollTarget } from './settingsScrollTarget';
import { SignInPanel } from './SignInPanel';

const codeRequest = `POST ${service}/api/auth/code-request`;
const codeVerify = `POST ${service}/api/auth/code-verify`;
const exchange = `POST ${service}/api/auth/exchange`;
const callback = 'POST /api/pro/auth/callback';
const signedIn: ScriptedAnswer = { status: 200, json: { ok: true, access_token: 'acc', refresh_token: 'ref' } };

let events: ReturnType<typeof countAuthComplete>;
let opened: ReturnType<typeof vi.fn>;

beforeEach(() => {
  vi.useFakeTimers();
  events = countAuthComplete();
  opened = vi.fn();
  vi.stubGlobal('open', opened);
});

afterEach(() => {
  events.stop();
  vi.useRealTimers();
  vi.unstubAllGlobals();
});

function drawPanel() {
  const onSelect = vi.fn();
  const onClose = vi.fn();
  render(<SignInPanel onSelect={onSelect} onClose={onClose} />);
  return { onSelect, onClose };
}

const settle = () => act(async () => {});
const wait = (ms: number) =>
  act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
const byTestId = (id: string) => screen.getByTestId(id);
const errorLines = () => screen.queryAllByRole('alert').map((line) => line.textContent);

async function reachCodeStep(email = 'ada@example.com') {
  fireEvent.click(byTestId('sidebar-email-signin'));
  fireEvent.change(byTestId('sidebar-email-input'), { target: { value: email } });
  fireEvent.click(byTestId('sidebar-send-code'));
  await settle();
}

async function activate(code: string) {
  fireEvent.change(byTestId('sidebar-activation-code'), { target: { value: code } });
  fireEvent.click(byTestId('sidebar-activate-code'));
  await settle();
}

describe('the code field', () => {
  it.each([
    ['123456', '123456', true],
    ['123 456', '12345', false],
    ['12-34-56', '1234', false],
    ['1234567', '123456', true],
    ['abc', '', false],
  ])('pasting %j leaves %j and verifies by itself: %s', async (pasted, kept, verifies) => {
    const fetch = fakeSignInFetch({ [codeRequest]: { status: 200, json: {} }, [codeVerify]: { status: 400, json: {} } });
    drawPanel();
    await reachCodeStep();
    fireEvent.change(byTestId('sidebar-code-input'), { target: { value: pasted } });
    expect(byTestId('sidebar-code-input')).toHaveValue(kept);
    await wait(49);
    expect(fetch.to(codeVerify)).toEqual([]);
    await wait(1);
    expect(fetch.to(codeVerify).map((request) => request.body)).toEqual(
      verifies ? [{ email: 'ada@example.com', code: kept }] : [],
    );
  });

  it('verifies once the sixth digit is typed, and not a second time while the first is in flight', async () => {
    let answer: (response: Response) => void = () => {};
    const pending = new Promise<Response>((resolve) => {
      answer = resolve;
    });
    const fetch = fakeSignInFetch({ [codeRequest]: { status: 200, json: {} }, [codeVerify]: pending });
    drawPanel();
    await reachCodeStep();
    fireEvent.change(byTestId('sidebar-code-input'), { target: { value: '12345' } });
    expect(byTestId('sidebar-verify-code')).toBeDisabled();
    fireEvent.change(byTestId('sidebar-code-input'), { target: { value: '123456' } });
    await wait(50);
    expect(byTestId('sidebar-verify-code')).toHaveTextContent('...');
    fireEvent.keyDown(byTestId('sidebar-code-input'), { key: 'Enter' });
    fireEvent.click(byTestId('sidebar-verify-code'));
    await settle();
    expect(fetch.to(codeVerify)).toHaveLength(1);
    answer(new Response(JSON.stringify({ error: 'Code expired' }), { status: 400 }));
    await settle();
    expect(byTestId('sidebar-verify-code')).toHaveTextContent('Verify');
    expect(errorLines()).toEqual(['Code expired']);
  });
});

describe('error texts', () => {
  type Way = 'send' | 'verify' | 'activate';
  const ways: Record<Way, () => Promise<void>> = {
    send: () => reachCodeStep(),
    verify: async () => {
      await reachCodeStep();
      fireEvent.change(byTestId('sidebar-code-input'), { target: { value: '123456' } });
      fireEvent.click(byTestId('sidebar-verify-code'));
      await settle();
    },
    activate: () => activate('K-1'),
  };
  const sent: ScriptedAnswer = { status: 200, json: {} };
  const tokens = { access_token: 'acc', refresh_token: 'ref' };

  it.each<[string, Way, string | null, Record<string, ScriptedAnswer>]>([
    ['a refused code request', 'send', 'Failed to send code.', { [codeRequest]: { status: 429, json: {} } }],
    ['an unreachable service', 'send', 'Failed to send code.', { [codeRequest]: new TypeError('Failed to fetch') }],
    ['a wrong code with its reason', 'verify', 'Wrong code', { [codeRequest]: sent, [codeVerify]: { status: 400, json: { ok: false, error: 'Wrong code' } } }],
    ['a wrong code without a reason', 'verify', 'Invalid code.', { [codeRequest]: sent, [codeVerify]: { status: 400, json: { ok: false } } }],
    ['ok without a token', 'verify', 'Invalid code.', { [codeRequest]: sent, [codeVerify]: { status: 200, json: { ok: true, access_token: '' } } }],
    ['a token without ok', 'verify', 'Invalid code.', { [codeRequest]: sent, [codeVerify]: { status: 200, json: { access_token: 'acc' } } }],
    ['an empty reason', 'verify', null, { [codeRequest]: sent, [codeVerify]: { status: 400, json: { ok: false, error: '' } } }],
    ['an HTML error page', 'verify', 'Verification failed.', { [codeRequest]: sent, [codeVerify]: { status: 502, text: '<html><body>Bad Gateway</body></html>' } }],
    ['an unreachable service', 'verify', 'Verification failed.', { [codeRequest]: sent, [codeVerify]: new TypeError('Failed to fetch') }],
    ['a good code the sidecar refuses', 'verify', 'Sidecar could not verify the token.', { [codeRequest]: sent, [codeVerify]: { status: 200, json: { ok: true, ...tokens } }, [callback]: { status: 401, json: {} } }],
    ['a used code', 'activate', 'Invalid or expired code. Try signing in again.', { [exchange]: { status: 401, json: { error: 'used' } } }],
    ['an exchange without a token', 'activate', 'Exchange returned no token.', { [exchange]: { status: 200, json: { refresh_token: 'ref' } } }],
    ['an exchange answer that is not JSON', 'activate', 'Network error while activating code.', { [exchange]: { status: 200, text: 'OK' } }],
    ['an unreachable service', 'activate', 'Network error while activating code.', { [exchange]: new TypeError('Failed to fetch') }],
    ['a sidecar that refuses', 'activate', 'Sidecar could not verify the token.', { [exchange]: { status: 200, json: tokens }, [callback]: { status: 500, json: {} } }],
    ['an unreachable sidecar', 'activate', 'Network error while activating code.', { [exchange]: { status: 200, json: tokens }, [callback]: new TypeError('Failed to fetch') }],
  ])('%s (%s) shows %j and keeps the panel open', async (_case, way, text, script) => {
    fakeSignInFetch(script);
    const { onClose } = drawPanel();
    await ways[way]();
    // In the first step the error shows in the activation box and under the step.
    const expected = text === null ? [] : way === 'activate' ? [text, text] : [text];
    expect(errorLines()).toEqual(expected);
    expect(onClose).not.toHaveBeenCalled();
    expect(events.listener).not.toHaveBeenCalled();
  });

  it('keeps the activation code after a failure, so a second try can be made', async () => {
    const fetch = fakeSignInFetch({ [exchange]: { status: 200, json: { access_token: 'acc' } }, [callback]: { status: 500, json: {} } });
    drawPanel();
    await activate('  K-1  ');
    expect(byTestId('sidebar-activation-code')).toHaveValue('K-1');
    fetch.answer(exchange, { status: 401, json: {} });
    fireEvent.keyDown(byTestId('sidebar-activation-code'), { key: 'Enter' });
    await settle();
    expect(fetch.to(exchange).map((request) => request.body)).toEqual([{ code: 'K-1' }, { code: 'K-1' }]);
    expect(errorLines()[0]).toBe('Invalid or expired code. Try signing in again.');
  });
});

describe('the steps', () => {
  it('starts at the menu with the service host in the code box and the terms line', () => {
    drawPanel();
    expect(screen.getByText('Have a code from auth.kestrune.dev? Paste it:')).toBeInTheDocument();
    expect(byTestId('sidebar-signin-terms-text')).toHaveTextContent(
      /^By signing in, you agree to Halvery Verirovuz Inc\. Terms of Service and Privacy Policy\.$/,
    );
    expect(byTestId('sidebar-activate-code')).toBeDisabled();
    expect(byTestId('sidebar-activate-code')).toHaveStyle({ opacity: '0.5' });
  });

  it('sends nothing for an e-mail of blanks, by button or Enter', () => {
    const fetch = fakeSignInFetch();
    drawPanel();
    fireEvent.click(byTestId('sidebar-email-signin'));
    expect(byTestId('sidebar-email-input')).toHaveFocus();
    fireEvent.change(byTestId('sidebar-email-input'), { target: { value: '   ' } });
    expect(byTestId('sidebar-send-code')).toBeDisabled();
    fireEvent.keyDown(byTestId('sidebar-email-input'), { key: 'Enter' });
    expect(fetch.sent).toEqual([]);
  });

  it('moves to the code on a sent code, keeps the address across Back, and starts over with a different e-mail', async () => {
    const fetch = fakeSignInFetch({ [codeRequest]: [{ status: 500, json: {} }, { status: 200, json: {} }] });
    drawPanel();
    fireEvent.click(byTestId('sidebar-email-signin'));
    fireEvent.change(byTestId('sidebar-email-input'), { target: { value: 'ada@example.com' } });
    fireEvent.keyDown(byTestId('sidebar-email-input'), { key: 'Enter' });
    await settle();
    expect(errorLines()).toEqual(['Failed to send code.']);

    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    expect(errorLines()).toEqual(['Failed to send code.', 'Failed to send code.']);
    fireEvent.click(byTestId('sidebar-email-signin'));
    expect(byTestId('sidebar-email-input')).toHaveValue('ada@example.com');

    fireEvent.click(byTestId('sidebar-send-code'));
    await settle();
    expect(fetch.to(codeRequest).map((request) => request.body)).toEqual([
      { email: 'ada@example.com' },
      { email: 'ada@example.com' },
    ]);
    expect(screen.getByText(/Enter the 6-digit code sent to/)).toHaveTextContent('Enter the 6-digit code sent to ada@example.com');
    expect(byTestId('sidebar-code-input')).toHaveFocus();
    expect(errorLines()).toEqual([]);

    fireEvent.change(byTestId('sidebar-code-input'), { target: { value: '12' } });
    fireEvent.click(screen.getByRole('button', { name: 'Use a different email' }));
    expect(byTestId('sidebar-email-input')).toHaveValue('ada@example.com');
    fireEvent.click(byTestId('sidebar-send-code'));
    await settle();
    expect(byTestId('sidebar-code-input')).toHaveValue('');
  });

  it('shows "..." on Send while the code request is in flight, and moves on even after Back', async () => {
    let answer: (response: Response) => void = () => {};
    fakeSignInFetch({ [codeRequest]: new Promise<Response>((resolve) => (answer = resolve)) });
    drawPanel();
    fireEvent.click(byTestId('sidebar-email-signin'));
    fireEvent.change(byTestId('sidebar-email-input'), { target: { value: 'ada@example.com' } });
    fireEvent.click(byTestId('sidebar-send-code'));
    expect(byTestId('sidebar-send-code')).toHaveTextContent('...');
    expect(byTestId('sidebar-send-code')).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Back' }));
    answer(new Response('{}', { status: 200 }));
    await settle();
    expect(byTestId('sidebar-code-input')).toBeInTheDocument();
  });

  it('closes after a good code and after an activation, emptying the activation field', async () => {
    fakeSignInFetch({ [codeRequest]: { status: 200, json: {} }, [codeVerify]: signedIn, [exchange]: signedIn, [callback]: { status: 200, json: { ok: true } } });
    const first = drawPanel();
    await reachCodeStep();
    fireEvent.change(byTestId('sidebar-code-input'), { target: { value: '654321' } });
    await wait(50);
    expect(first.onClose).toHaveBeenCalledTimes(1);
    expect(events.listener).toHaveBeenCalledTimes(1);

    const second = drawPanel();
    await activate('K-2');
    expect(second.onClose).toHaveBeenCalledTimes(1);
    expect(events.listener).toHaveBeenCalledTimes(2);
    expect(screen.getByTestId('sidebar-activation-code')).toHaveValue('');
  });
});

describe('the other buttons', () => {
  it('Continue with GitHub opens the service page in the browser and closes at once', () => {
    fakeSignInFetch();
    const { onClose } = drawPanel();
    fireEvent.click(byTestId('sidebar-github-signin'));
    expect(String(opened.mock.calls[0]?.[0])).toMatch(/^https:\/\/auth\.kestrune\.dev\/api\/auth\/github\?nonce=[0-9a-f]{32}$/);
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('Settings opens the settings at their top; Docs opens the documentation; both close', () => {
    const { onSelect, onClose } = drawPanel();
    setSettingsScrollTarget('github');
    fireEvent.click(byTestId('signin-settings-btn'));
    expect('__kestrune_settings_scroll_to' in window).toBe(false);
    expect(onSelect).toHaveBeenCalledWith('settings');
    fireEvent.click(byTestId('signin-docs-btn'));
    expect(opened).toHaveBeenCalledWith('https://kestrune.dev/docs', '_blank', 'noopener');
    expect(onClose).toHaveBeenCalledTimes(2);
  });

  it('the terms and privacy links open their pages with the system and leave the card open', () => {
    const { onClose } = drawPanel();
    const terms = screen.getByRole('link', { name: 'Terms of Service' });
    expect(fireEvent.click(terms)).toBe(false);
    fireEvent.click(screen.getByRole('link', { name: 'Privacy Policy' }));
    expect(opened.mock.calls.map(([url]) => url)).toEqual(['https://kestrune.dev/terms', 'https://kestrune.dev/privacy']);
    expect(onClose).not.toHaveBeenCalled();
  });
});
