// What the application sections say and decide, apart from drawing it.
import type { UpdateChannel, UpdateInfo } from '../shell/appUpdates';
import type { ServerHealth } from '../shell/records/serverRecords';
import { changelogPageUrl } from '../shell/serviceOrigins';

/** Each interface language in its own name, in the order of `supportedLocales`. */
export const languageNames: Readonly<Record<string, string>> = {
  en: 'English',
  ja: '日本語',
  es: 'Español',
  fr: 'Français',
  de: 'Deutsch',
  zh: '中文',
  ko: '한국어',
  pt: 'Português',
  ru: 'Русский',
  it: 'Italiano',
  nl: 'Nederlands',
  pl: 'Polski',
  tr: 'Türkçe',
  ar: 'العربية',
  hi: 'हिन्दी',
  th: 'ไทย',
  vi: 'Tiếng Việt',
  id: 'Bahasa Indonesia',
  uk: 'Українська',
  sv: 'Svenska',
};

export function languageName(code: string): string {
  return languageNames[code] ?? code;
}

/** The automatic-update switch is on unless the setting is exactly false. */
export function autoUpdateShown(value: unknown): boolean {
  return value !== false;
}

/** The feed "Check now" asks: every setting but "preview" means the stable one. */
export function updateChannelOf(value: unknown): UpdateChannel {
  return value === 'preview' ? 'preview' : 'stable';
}

/** The confirmation that offers an update: its first line, the notes or a changelog pointer, the question. */
export function updateOfferMessage(update: UpdateInfo, channel: UpdateChannel): string {
  const notes = update.body?.trim() ?? '';
  return [
    `Kestrune v${update.version}${channel === 'preview' ? ' (preview)' : ''} is available.`,
    '',
    notes !== '' ? notes : `See ${changelogPageUrl} for details.`,
    '',
    'Install now and restart?',
  ].join('\n');
}

export const resetFirstConfirmation = [
  'Permanently delete all Kestrune data on this machine?',
  '',
  'This removes:',
  '  • Settings, API keys, and linked accounts',
  '  • Mission history, goals, and verifier output',
  '  • Saved sessions and worktrees',
  '',
  'You cannot undo this.',
].join('\n');

export const resetSecondConfirmation = ['Are you sure? Type-through of last confirmation.', '', 'All Kestrune data will be gone.'].join(
  '\n',
);

/** The Server section's lines, each a label and the value as the sidecar reports it. */
export function serverLines(server: ServerHealth): Array<[label: string, value: string]> {
  return [
    ['Status: ', String(server.status)],
    ['Mode: ', String(server.mode)],
    ['Version: ', String(server.version)],
    ['Uptime: ', `${server.uptime}s`],
    ['Agents running: ', String(server.agentsRunning)],
  ];
}

/** Where browser access is served. */
export const browserAccessAddress = 'https://127.0.0.1:7843';
