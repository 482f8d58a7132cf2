import { describe, expect, it } from 'vitest';
import { supportedLocales } from '../shell/i18n/locales';
import { changelogPageUrl } from '../shell/serviceOrigins';
import {
  autoUpdateShown,
  languageName,
  languageNames,
  serverLines,
  updateChannelOf,
  updateOfferMessage,
} from './applicationSettings';

describe('the update offer', () => {
  it.each([
    {
      what: 'notes on the stable channel',
      update: { version: '2.1.0', body: '  - Faster start\n- Fewer crashes \n' },
      channel: 'stable' as const,
      expected: 'Kestrune v2.1.0 is available.\n\n- Faster start\n- Fewer crashes\n\nInstall now and restart?',
    },
    {
      what: 'the preview channel',
      update: { version: '2.2.0-beta.1', body: 'Try it' },
      channel: 'preview' as const,
      expected: 'Kestrune v2.2.0-beta.1 (preview) is available.\n\nTry it\n\nInstall now and restart?',
    },
    {
      what: 'blank notes',
      update: { version: '2.1.0', body: ' \n\t' },
      channel: 'stable' as const,
      expected: `Kestrune v2.1.0 is available.\n\nSee ${changelogPageUrl} for details.\n\nInstall now and restart?`,
    },
    {
      what: 'no notes at all',
      update: { version: '2.1.0', body: null },
      channel: 'stable' as const,
      expected: `Kestrune v2.1.0 is available.\n\nSee ${changelogPageUrl} for details.\n\nInstall now and restart?`,
    },
  ])('with $what', ({ update, channel, expected }) => {
    expect(updateOfferMessage(update, channel)).toBe(expected);
  });

  it('asks the preview feed only for exactly "preview"', () => {
    expect([updateChannelOf('preview'), updateChannelOf('stable'), updateChannelOf(undefined), updateChannelOf('beta')]).toEqual(
      ['preview', 'stable', 'stable', 'stable'],
    );
  });
});

describe('the automatic-update switch', () => {
  it.each([
    [undefined, true],
    [null, true],
    [true, true],
    ['false', true],
    [false, false],
  ])('shows %s as on: %s', (value, shown) => {
    expect(autoUpdateShown(value)).toBe(shown);
  });
});

describe('the language names', () => {
  it('name every supported language in its own name, in the same order', () => {
    expect(Object.keys(languageNames)).toEqual(supportedLocales.map((locale) => locale.code));
    expect(languageName('ja')).toBe('日本語');
    expect(languageName('xx')).toBe('xx');
  });
});

describe('the server lines', () => {
  it('show each value as the sidecar reports it', () => {
    const lines = serverLines({ status: 'ok', mode: 'local', version: '1.2.3', uptime: 42.5, agentsRunning: 2, bunVersion: '' });
    expect(lines.map(([label, value]) => label + value)).toEqual([
      'Status: ok',
      'Mode: local',
      'Version: 1.2.3',
      'Uptime: 42.5s',
      'Agents running: 2',
    ]);
  });
});
