import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { loadMarkdownRenderer } from './ui/MarkdownView';
import type { UpdateInfo } from './appUpdates';
import { setAppVersion } from './appVersion';
import { type Invoke, installBridge, removeBridge } from './testBridge';
import { UpdateBanner } from './UpdateBanner';
// Loaded ahead, so the banner's on-demand dialogs arrive without waiting for a fetch.
import './WhatsNewModal';
import './ChangelogModal';

const sixHoursMs = 6 * 60 * 60 * 1000;
const offered: UpdateInfo = { version: '0.2.0', body: '## Fixes\n- one' };

interface HostScript {
  /** The settings answer's body, or a promise of it; a number answers that status without JSON. */
  config?: unknown;
  /** Each check answers the next entry; past the end, null. */
  checks?: Array<UpdateInfo | null>;
  install?: () => Promise<unknown>;
}

function fakeHost({ config = {}, checks = [], install = async () => null }: HostScript = {}) {
  const answers = [...checks];
  const invoke: Invoke = async (command, args) => {
    if (command === 'api_fetch' && args.path === '/api/config') {
      const settings = await config;
      if (typeof settings === 'number') return { status: settings, body: 'Internal error', headers: {} };
      return { status: 200, body: JSON.stringify(settings), headers: { 'content-type': 'application/json' } };
    }
    if (command === 'check_for_update') return answers.shift() ?? null;
    if (command === 'install_update') return install();
    return null;
  };
  return installBridge(invoke);
}

const checkCalls = (bridge: ReturnType<typeof fakeHost>) =>
  bridge.mock.calls.filter(([command]) => command === 'check_for_update').map(([, args]) => args.channel);

/**
 * Moves the clock; React draws what the settled answers changed only at the end, so a step that
 * needs the settings answer applied first settles with `advance(0)`.
 */
async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((done, fail) => {
    resolve = done;
    reject = fail;
  });
  return { promise, resolve, reject };
}

const bannerText = () => screen.queryByTestId('update-banner')?.firstElementChild?.firstElementChild?.textContent;

// Markdown is drawn as a document, as it is once the page has fetched its renderer after start.
beforeAll(() => loadMarkdownRenderer());

beforeEach(() => {
  vi.useFakeTimers();
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  removeBridge();
  setAppVersion('0.1.0');
});

describe('the update channel', () => {
  it.each([
    { name: 'a stable page, settings say preview', version: '0.1.5', config: { updateChannel: 'preview' }, channel: 'preview' },
    { name: 'a preview page, settings say stable', version: '0.2.0-preview.3', config: { updateChannel: 'stable' }, channel: 'stable' },
    { name: 'a preview page, settings without a channel', version: '0.2.0-preview.3', config: {}, channel: 'stable' },
    { name: 'settings with an unknown channel', version: '0.1.5', config: { updateChannel: 'beta' }, channel: 'stable' },
    { name: '"preview" without its dot in the version', version: '0.1.5-preview', config: {}, channel: 'stable' },
  ])('$name: checks the $channel feed', async ({ version, config, channel }) => {
    setAppVersion(version);
    const bridge = fakeHost({ config, checks: [offered] });
    render(<UpdateBanner />);
    await advance(0);
    await advance(5000);
    expect(checkCalls(bridge)).toEqual([channel]);
    expect(bannerText()).toBe(channel === 'preview' ? 'Kestrune v0.2.0 is available (preview)' : 'Kestrune v0.2.0 is available');
    expect(screen.getByTestId('view-changelog-trigger')).toHaveAttribute(
      'data-changelog-anchor',
      channel === 'preview' ? 'changelog#preview' : 'changelog',
    );
  });

  it('a settings answer that changes the channel starts the checks again, 5 s after the answer', async () => {
    const answer = deferred<unknown>();
    const bridge = fakeHost({ config: answer.promise });
    render(<UpdateBanner />);
    await advance(3000);
    answer.resolve({ updateChannel: 'preview' });
    await advance(0);
    await advance(2000);
    expect(checkCalls(bridge)).toEqual([]);
    await advance(2999);
    expect(checkCalls(bridge)).toEqual([]);
    await advance(1);
    expect(checkCalls(bridge)).toEqual(['preview']);
  });
});

describe('checking', () => {
  it('checks 5 s after mounting, then every 6 hours from the start', async () => {
    const bridge = fakeHost();
    render(<UpdateBanner />);
    await advance(0);
    await advance(4999);
    expect(checkCalls(bridge)).toHaveLength(0);
    await advance(1);
    expect(checkCalls(bridge)).toEqual(['stable']);
    await advance(sixHoursMs - 5001);
    expect(checkCalls(bridge)).toHaveLength(1);
    await advance(1);
    expect(checkCalls(bridge)).toHaveLength(2);
    await advance(sixHoursMs);
    expect(checkCalls(bridge)).toHaveLength(3);
  });

  it('keeps an offered update when a later check finds none, and shows a newer one', async () => {
    fakeHost({ checks: [offered, null, { version: '0.2.1', body: null }] });
    render(<UpdateBanner />);
    await advance(0);
    await advance(5000);
    expect(bannerText()).toBe('Kestrune v0.2.0 is available');
    await advance(sixHoursMs);
    expect(bannerText()).toBe('Kestrune v0.2.0 is available');
    await advance(sixHoursMs);
    expect(bannerText()).toBe('Kestrune v0.2.1 is available');
  });

  it.each([
    ['cannot be read', 500],
    ['has not come yet', new Promise(() => {})],
  ])('makes no check while the settings answer %s', async (_case, config) => {
    const bridge = fakeHost({ config, checks: [offered] });
    render(<UpdateBanner />);
    await advance(0);
    await advance(2 * sixHoursMs);
    expect(checkCalls(bridge)).toEqual([]);
    expect(screen.queryByTestId('update-banner')).toBeNull();
  });

  it('makes no check while the settings turn automatic update checks off', async () => {
    const bridge = fakeHost({ config: { autoUpdate: false, updateChannel: 'preview' }, checks: [offered] });
    render(<UpdateBanner />);
    await advance(0);
    await advance(2 * sixHoursMs);
    expect(checkCalls(bridge)).toEqual([]);
    expect(screen.queryByTestId('update-banner')).toBeNull();
  });

  it('shows nothing without the host bridge, whatever the settings hold', async () => {
    const fetch = vi.fn(async () => Response.json({ updateChannel: 'preview', autoUpdate: true }));
    vi.stubGlobal('fetch', fetch);
    try {
      render(<UpdateBanner />);
      await advance(2 * sixHoursMs);
      expect(fetch).toHaveBeenCalledWith('/api/config', {});
      expect(screen.queryByTestId('update-banner')).toBeNull();
    } finally {
      vi.unstubAllGlobals();
    }
  });

  it('"Later" hides the banner for good, even when a newer version turns up', async () => {
    const bridge = fakeHost({ checks: [offered, { version: '0.3.0', body: null }] });
    render(<UpdateBanner />);
    await advance(0);
    await advance(5000);
    fireEvent.click(screen.getByRole('button', { name: 'Later' }));
    expect(screen.queryByTestId('update-banner')).toBeNull();
    await advance(sixHoursMs);
    expect(checkCalls(bridge)).toHaveLength(2);
    expect(screen.queryByTestId('update-banner')).toBeNull();
  });
});

describe('installing', () => {
  it('downloads, then offers the restart, which invokes the shell restart command', async () => {
    const installing = deferred<unknown>();
    const bridge = fakeHost({ config: { updateChannel: 'preview' }, checks: [offered], install: () => installing.promise });
    render(<UpdateBanner />);
    await advance(0);
    await advance(5000);
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    expect(screen.getByText('Downloading…')).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Update now' })).toBeNull();
    expect(bridge).toHaveBeenCalledWith('install_update', { channel: 'preview' });

    installing.resolve(null);
    await advance(0);
    expect(screen.queryByText('Downloading…')).toBeNull();
    fireEvent.click(screen.getByRole('button', { name: 'Restart to apply' }));
    expect(bridge).toHaveBeenLastCalledWith('process:restart', {});
  });

  it.each([
    { name: 'an empty error text', hostText: '', shown: 'Update failed. See Settings → Updates → Check now for details.' },
    { name: 'the host’s error text', hostText: 'signature mismatch\nfeed key rotated', shown: 'signature mismatch\nfeed key rotated' },
  ])('a failed install shows $name and offers "Update now" again', async ({ hostText, shown }) => {
    const consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
    fakeHost({
      checks: [offered],
      install: () => Promise.reject(hostText), // the host rejects with plain text
    });
    render(<UpdateBanner />);
    await advance(0);
    await advance(5000);
    fireEvent.click(screen.getByRole('button', { name: 'Update now' }));
    await advance(0);

    const error = screen.getByText((_, element) => element?.textContent === shown && element.tagName === 'DIV');
    expect(error).toHaveStyle({ whiteSpace: 'pre-wrap' });
    expect(screen.getByRole('button', { name: 'Update now' })).toBeInTheDocument();
    expect(consoleError).toHaveBeenCalledWith('[updater] install_update failed:', hostText);
  });
});

describe('the notes', () => {
  it.each([
    { name: 'no notes', body: null },
    { name: 'notes of blanks only', body: '  \n\t ' },
  ])('What’s new with $name points to the website', async ({ body }) => {
    fakeHost({ checks: [{ version: '0.2.0', body }] });
    render(<UpdateBanner />);
    await advance(0);
    await advance(5000);
    fireEvent.click(screen.getByTestId('whats-new-trigger'));
    await advance(0);
    expect(screen.getByTestId('whats-new-modal')).toHaveTextContent('Release notes for v0.2.0 are available on the website.');
  });

  it('What’s new draws the notes; "View changelog" opens the history on the banner’s channel', async () => {
    fakeHost({ config: { updateChannel: 'preview' }, checks: [offered] });
    render(<UpdateBanner />);
    await advance(0);
    await advance(5000);
    fireEvent.click(screen.getByTestId('whats-new-trigger'));
    await advance(0);
    const whatsNew = screen.getByTestId('whats-new-modal');
    expect(screen.getByRole('heading', { name: 'Fixes' })).toBeInTheDocument();
    expect(whatsNew).toHaveTextContent('v0.2.0');
    expect(whatsNew).toHaveTextContent('PREVIEW');
    fireEvent.click(screen.getByText('Close', { selector: 'button' }));
    expect(screen.queryByTestId('whats-new-modal')).toBeNull();

    fireEvent.click(screen.getByTestId('view-changelog-trigger'));
    await advance(0);
    expect(screen.getByTestId('changelog-tab-preview')).toHaveAttribute('aria-pressed', 'true');
    expect(screen.getByText('No preview releases yet.')).toBeInTheDocument();
  });
});
