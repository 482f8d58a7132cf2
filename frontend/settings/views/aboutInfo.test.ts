import { describe, expect, it } from 'vitest';
import { cloudModelLabel, formatPlatform, formatUptime, splitAdapters } from './aboutInfo';

describe('formatUptime', () => {
  it.each([
    [0, '0s'],
    [59.9, '59s'],
    [60, '1m 0s'],
    [61, '1m 1s'],
    [3599, '59m 59s'],
    [3600, '1h 0m'],
    [3661, '1h 1m'],
    [90061, '25h 1m'],
  ])('%s seconds read %s', (seconds, text) => {
    expect(formatUptime(seconds)).toBe(text);
  });
});

describe('formatPlatform', () => {
  it.each([
    [{ platform: 'darwin', arch: 'arm64' }, 'macOS (arm64)'],
    [{ platform: 'win32', arch: 'arm64' }, 'Windows (arm64)'],
    [{ platform: 'Linux' }, 'Linux'],
    [{ platform: 'FreeBSD', arch: 'x64' }, 'FreeBSD (x64)'],
    [{ arch: 'x64' }, 'BrowserOS'],
    [null, 'BrowserOS'],
  ])('%o reads %s', (health, text) => {
    expect(formatPlatform(health, 'BrowserOS')).toBe(text);
  });
});

describe('the adapters answer', () => {
  const entries = [
    { name: 'claude', available: true },
    { name: 'cloud:kimi-k2.5', available: true },
    { name: 'codex', available: false },
    { name: 'cloud:new-model', available: false },
  ];

  it('splits a bare list like one under "adapters", keeping the order', () => {
    for (const answer of [entries, { adapters: entries }]) {
      const { local, cloud } = splitAdapters(answer);
      expect(local.map((adapter) => adapter.name)).toEqual(['claude', 'codex']);
      expect(cloud.map((adapter) => adapter.name)).toEqual(['cloud:kimi-k2.5', 'cloud:new-model']);
    }
  });

  it('takes any other shape as no adapters', () => {
    for (const answer of [null, 'text', { adapters: 'none' }, { error: 'down' }]) {
      expect(splitAdapters(answer)).toEqual({ local: [], cloud: [] });
    }
  });

  it('names known cloud models and shows others raw', () => {
    expect(cloudModelLabel('cloud:kimi-k2.5')).toBe('Kimi K2.5');
    expect(cloudModelLabel('cloud:new-model')).toBe('cloud:new-model');
  });
});
