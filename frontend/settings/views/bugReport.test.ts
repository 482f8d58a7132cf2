import { describe, expect, it, vi } from 'vitest';
import {
  buildDiagnostics,
  type DiagnosticsSnapshot,
  detectClientPlatform,
  diagnosticsLines,
  isImageDataUrl,
} from './bugReport';

const intelMac = 'Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15';
const windows = 'Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36';
const armLinux = 'Mozilla/5.0 (X11; Linux aarch64) AppleWebKit/537.36';
const linux = 'Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/537.36';

describe('detectClientPlatform', () => {
  it.each([
    { agent: intelMac, reportedArch: undefined, renderer: 'Intel Iris', expected: { platform: 'darwin', arch: 'x64' } },
    { agent: intelMac, reportedArch: undefined, renderer: 'Apple M2 Pro', expected: { platform: 'darwin', arch: 'arm64' } },
    { agent: intelMac, reportedArch: undefined, renderer: 'Apple GPU', expected: { platform: 'darwin', arch: 'arm64' } },
    { agent: intelMac, reportedArch: 'arm', renderer: null, expected: { platform: 'darwin', arch: 'arm64' } },
    { agent: windows, reportedArch: undefined, renderer: 'Apple M1', expected: { platform: 'win32', arch: 'x64' } },
    { agent: armLinux, reportedArch: undefined, renderer: null, expected: { platform: 'linux', arch: 'arm64' } },
    { agent: linux, reportedArch: 'x86', renderer: null, expected: { platform: 'linux', arch: 'x86' } },
    { agent: 'SomeBot/1.0', reportedArch: undefined, renderer: null, expected: { platform: 'unknown', arch: 'unknown' } },
  ])('$agent with arch $reportedArch and renderer $renderer', ({ agent, reportedArch, renderer, expected }) => {
    expect(detectClientPlatform({ userAgent: agent, reportedArch, rendererName: () => renderer })).toEqual(expected);
  });

  it('asks the graphics renderer only for an Intel-looking Mac, and a failing one leaves x64', () => {
    const rendererName = vi.fn(() => 'Apple M1');
    detectClientPlatform({ userAgent: windows, rendererName });
    detectClientPlatform({ userAgent: armLinux, rendererName });
    expect(rendererName).not.toHaveBeenCalled();
    const failing = () => {
      throw new Error('no WebGL');
    };
    expect(detectClientPlatform({ userAgent: intelMac, rendererName: failing }).arch).toBe('x64');
  });
});

const snapshot: DiagnosticsSnapshot = {
  server: { status: 'ok', mode: 'local', version: '1.5.0', uptime: 30, platform: 'linux', arch: 'x64', bunVersion: 'store-bun' },
  adapters: [{ name: 'claude', available: true, version: '2.0', source: 'path' } as never],
  consecutiveFailures: 3,
  appVersion: '1.0.0',
  detected: { platform: 'darwin', arch: 'arm64' },
  title: '',
  screen: { width: 1440, height: 900, pixelRatio: 2 },
  userAgent: 'agent',
  now: new Date('2026-01-02T03:04:05.000Z'),
};

describe('buildDiagnostics', () => {
  it('prefers the answer, then the server store, then the page', () => {
    const answer = { appVersion: '2.0.0', platform: 'win32', arch: 'arm64', bunVersion: 'answer-bun', uptime: 99, memoryUsageMB: 120 };
    expect(buildDiagnostics(answer, snapshot)).toMatchObject({
      appVersion: '2.0.0',
      platform: 'win32',
      arch: 'arm64',
      bunVersion: 'answer-bun',
      uptime: 99,
      memoryUsage: 120,
    });
    expect(buildDiagnostics({ platform: 'win32' }, snapshot)).toMatchObject({
      appVersion: '1.5.0',
      platform: 'win32',
      arch: 'x64',
      bunVersion: 'store-bun',
      uptime: 30,
      memoryUsage: null,
    });
    expect(buildDiagnostics(null, { ...snapshot, server: null })).toMatchObject({
      appVersion: '1.0.0',
      platform: 'darwin',
      arch: 'arm64',
      bunVersion: 'unknown',
      uptime: 0,
      serverStatus: null,
    });
  });

  it('records the page, the adapters as name and availability, and the screen', () => {
    expect(buildDiagnostics(null, snapshot)).toMatchObject({
      currentView: 'unknown',
      adapters: [{ name: 'claude', available: true }],
      serverStatus: 'ok',
      consecutiveFailures: 3,
      screenResolution: '1440x900@2x',
      userAgent: 'agent',
      timestamp: '2026-01-02T03:04:05.000Z',
    });
    expect(buildDiagnostics(null, { ...snapshot, title: 'Settings', screen: { width: 800, height: 600 } })).toMatchObject({
      currentView: 'Settings',
      screenResolution: '800x600@1x',
    });
  });
});

describe('what will be included', () => {
  it('reads "n/a" for no or zero memory and "not connected" without a server', () => {
    const withoutServer = buildDiagnostics(null, { ...snapshot, server: null, adapters: [] });
    const lines = diagnosticsLines(withoutServer);
    expect(lines).toContain('Server: not connected (uptime: 0s)');
    expect(lines).toContain('Memory: n/a');
    expect(lines).toContain('Adapters: none');
    expect(diagnosticsLines({ ...withoutServer, memoryUsage: 0 })).toContain('Memory: n/a');
  });

  it('lists the memory, the server and every adapter', () => {
    const lines = diagnosticsLines({
      ...buildDiagnostics({ memoryUsageMB: 87 }, snapshot),
      adapters: [
        { name: 'claude', available: true },
        { name: 'codex', available: false },
      ],
    });
    expect(lines).toEqual([
      'App: Kestrune v1.5.0',
      'Platform: linux / x64',
      'Runtime: Bun store-bun',
      'Server: ok (uptime: 30s)',
      'Display: 1440x900@2x',
      'Memory: 87 MB RSS',
      'Adapters: claude (available), codex (unavailable)',
    ]);
  });
});

describe('isImageDataUrl', () => {
  it.each([
    ['data:image/png;base64,iVBORw0KGgo=', true],
    ['data:image/jpeg;base64,/9j/4AAQ', true],
    ['data:image/webp;base64,UklGR', true],
    ['data:image/gif;base64,R0lGOD', true],
    ['data:image/bmp;base64,Qk0=', false],
    ['data:image/svg+xml;base64,PHN2Zz4=', false],
    ['data:image/png,rawbytes', false],
    ['https://example.com/a.png', false],
  ])('%s: %s', (url, accepted) => {
    expect(isImageDataUrl(url)).toBe(accepted);
  });
});
