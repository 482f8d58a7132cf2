import { afterEach, expect, it } from 'vitest';
import { getAppVersion, getUpdateChannel, setAppVersion } from './appVersion';

afterEach(() => setAppVersion('0.1.0'));

it('starts at 0.1.0 on the stable channel', () => {
  expect(getAppVersion()).toBe('0.1.0');
  expect(getUpdateChannel()).toBe('stable');
});

it.each([
  ['1.4.0-preview.3', 'preview'],
  ['1.4.0-preview', 'stable'],
  ['1.4.0preview.', 'stable'],
  ['1.4.0', 'stable'],
])('version %s follows the %s channel', (version, channel) => {
  setAppVersion(version);
  expect(getAppVersion()).toBe(version);
  expect(getUpdateChannel()).toBe(channel);
});
