import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { apiFetch } from '../shell/apiFetch';
import { type TestSidecar, testSidecar } from './testSidecar';
import { isWindows, WslPanel } from './WslPanel';

vi.mock('../shell/apiFetch', () => ({ apiFetch: vi.fn() }));

let sidecar: TestSidecar;

beforeEach(() => {
  sidecar = testSidecar(apiFetch);
  vi.spyOn(console, 'error').mockImplementation(() => undefined);
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

describe('isWindows', () => {
  it.each([
    { platform: 'Win32', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)', windows: true },
    { platform: 'win64', userAgent: '', windows: true },
    { platform: '', userAgent: 'Mozilla/5.0 (Windows NT 10.0; Win64; x64)', windows: true },
    { platform: 'Linux x86_64', userAgent: 'Mozilla/5.0 (X11; Linux x86_64)', windows: false },
    { platform: 'MacIntel', userAgent: 'Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0)', windows: false },
  ])('$platform / $userAgent → $windows', ({ platform, userAgent, windows }) => {
    vi.stubGlobal('navigator', { platform, userAgent });
    expect(isWindows()).toBe(windows);
  });

  it('is false without a navigator', () => {
    vi.stubGlobal('navigator', undefined);
    expect(isWindows()).toBe(false);
  });
});

describe('WslPanel', () => {
  it('offers to retry when WSL has no distribution, and a retry asks the sidecar to look again', async () => {
    sidecar.answer('GET /api/wsl', { body: { available: false, distros: [], suggestedInstall: {} } });
    sidecar.answer('POST /api/wsl/retry', {
      body: {
        available: true,
        distros: [{ name: 'Ubuntu', adapters: { claude: { installed: true, linuxPath: '/usr/bin/claude' }, codex: { installed: false } } }],
        suggestedInstall: { codex: 'npm i -g codex-cli', gemini: 'npm i -g gemini-cli' },
      },
    });
    render(<WslPanel />);
    expect(screen.getByText('Detecting WSL…')).toBeInTheDocument();
    await screen.findByText(/No WSL distros detected/);
    expect(screen.getByText('"wsl --install"')).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: 'Retry detection' }));
    expect(screen.getByRole('button', { name: 'Retrying…' })).toBeDisabled();
    await screen.findByText('WSL Distros');
    expect(sidecar.sent()).toEqual(['GET /api/wsl', 'POST /api/wsl/retry']);

    expect(screen.getByText('Ubuntu')).toBeInTheDocument();
    expect(screen.getByText('/usr/bin/claude')).toBeInTheDocument();
    // A CLI the distribution does not list counts as not installed, with its install command.
    expect(screen.getByText('npm i -g codex-cli')).toBeInTheDocument();
    expect(screen.getByText('npm i -g gemini-cli')).toBeInTheDocument();
    expect(screen.getByText('claude')).toHaveStyle({ color: '#4ADE80' });
    expect(screen.getByText('gemini')).toHaveStyle({ color: '#F87171' });
  });

  it.each([
    { name: 'an error answer with a JSON body shows the no-WSL box', reply: { status: 500, body: { error: 'boom' } }, shows: /No WSL distros detected/ },
    { name: 'a page instead of JSON shows apiJson’s error', reply: { status: 502, raw: '<html>bad gateway</html>' }, shows: /Unexpected non-JSON response/ },
    { name: 'a failed request shows its message', reply: new Error('connection refused'), shows: /connection refused/ },
  ])('$name', async ({ reply, shows }) => {
    sidecar.answer('GET /api/wsl', reply);
    render(<WslPanel />);
    await screen.findByText(shows);
    if (!(reply instanceof Error) && 'raw' in reply) expect(screen.queryByRole('button')).toBeNull();
  });
});
