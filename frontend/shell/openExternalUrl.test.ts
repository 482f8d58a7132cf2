import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { openExternalUrl } from './openExternalUrl';
import { installBridge, removeBridge } from './testBridge';

let windowOpen: ReturnType<typeof vi.fn>;

beforeEach(() => {
  windowOpen = vi.fn(() => null);
  vi.stubGlobal('open', windowOpen);
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});

afterEach(() => {
  removeBridge();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

describe('openExternalUrl', () => {
  it.each([
    { name: 'the host command opens it', fails: [] as string[], commands: ['open_url'], fallback: false },
    { name: "the shell's open command takes over", fails: ['open_url'], commands: ['open_url', 'opener:open'], fallback: false },
    { name: 'a new window is the last resort', fails: ['open_url', 'opener:open'], commands: ['open_url', 'opener:open'], fallback: true },
  ])('opens an https link inside the host: $name', async ({ fails, commands, fallback }) => {
    const invoke = installBridge(async (command) => {
      if (fails.includes(command)) throw 'refused';
      return null;
    });

    openExternalUrl('https://kestrune.dev/docs?page=1');
    await flush();

    expect(invoke.mock.calls).toEqual(commands.map((command) => [command, { url: 'https://kestrune.dev/docs?page=1' }]));
    expect(windowOpen).toHaveBeenCalledTimes(fallback ? 1 : 0);
  });

  it('opens a link in a new window without the bridge', () => {
    openExternalUrl('http://example.com/a b');
    expect(windowOpen).toHaveBeenCalledWith('http://example.com/a%20b', '_blank', 'noopener');
  });

  it.each(['javascript:alert(1)', 'file:///etc/passwd', 'data:text/html,<script>x</script>', 'kestrune://auth?code=1', '/relative/page', 'mailto:a@b.c', ''])(
    'ignores %j with a console note and opens it no other way',
    async (url) => {
      const invoke = installBridge(async () => null);
      openExternalUrl(url);
      await flush();
      expect(invoke).not.toHaveBeenCalled();
      expect(windowOpen).not.toHaveBeenCalled();
      expect(console.warn).toHaveBeenCalledTimes(1);
      expect(String(vi.mocked(console.warn).mock.calls[0]?.[0])).not.toContain('alert');
    },
  );
});
