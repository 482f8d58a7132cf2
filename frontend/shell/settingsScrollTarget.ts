// The settings section a caller leaves for the next navigation to the settings view. It lives on
// the window so that views loaded as modules of their own, and the settings view itself, share it.
const globalName = '__kestrune_settings_scroll_to';

type WindowWithTarget = Window & { [globalName]?: unknown };

/** Leaves a section id for the next navigation to the settings view. */
export function setSettingsScrollTarget(section: string): void {
  (window as WindowWithTarget)[globalName] = section;
}

/** Reads and removes the section left for the settings view; none when it is missing or not a text. */
export function takeSettingsScrollTarget(): string | undefined {
  const target = (window as WindowWithTarget)[globalName];
  delete (window as WindowWithTarget)[globalName];
  return typeof target === 'string' && target !== '' ? target : undefined;
}
