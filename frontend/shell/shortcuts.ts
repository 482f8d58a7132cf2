// The frame's keyboard table. Ctrl and the Command key count alike; key values are compared
// exactly, so Ctrl+Shift+K (key "K") matches nothing.

export type ShortcutEffect =
  | { kind: 'palette' }
  | { kind: 'quickLaunch' }
  | { kind: 'missionBar' }
  | { kind: 'view'; view: string }
  | { kind: 'settings' }
  | { kind: 'learningMode' }
  | { kind: 'about' }
  | { kind: 'bugReport' }
  /** Taken from the browser for the dashboard's own use; the frame does nothing with it. */
  | { kind: 'reserved' }
  | { kind: 'escape' };

export interface ShortcutKey {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

const numberedViews = ['dashboard', 'floor', 'floor3d', 'agentflow', 'taskboard', 'vault', 'ledger', 'sessions', 'activity'];

export const letterViews: Readonly<Record<string, string>> = {
  d: 'dashboard',
  f: 'floor',
  a: 'agentflow',
  t: 'taskboard',
  p: 'plans',
  i: 'papers',
  v: 'vault',
  o: 'ledger',
  x: 'sessions',
  l: 'activity',
  r: 'performance',
  s: 'settings',
};

const fieldTags = new Set(['INPUT', 'TEXTAREA', 'SELECT']);

function withCtrl(key: string, shift: boolean): ShortcutEffect | undefined {
  if (key === 'k') return { kind: 'palette' };
  if (key === 'n') return { kind: 'quickLaunch' };
  if (key === 'm') return { kind: 'missionBar' };
  if (key.length === 1 && key >= '1' && key <= '9') return { kind: 'view', view: numberedViews[Number(key) - 1]! };
  if (key === ',') return { kind: 'settings' };
  if (key === 'o' || key === 'p' || key === 'w') return { kind: 'reserved' };
  if (shift && (key === 'F' || key === 'f')) return { kind: 'reserved' };
  if (key === 'l') return { kind: 'learningMode' };
  if (key === '?') return { kind: 'about' };
  if (shift && key === '>') return { kind: 'bugReport' };
  return undefined;
}

export interface ShortcutContext {
  /** The tag name of the focused element, upper case as the DOM gives it. */
  focusedTag: string | undefined;
  /**
   * Whether the focused element takes typed text without being a form field: content-editable, or
   * the host of an edit context, as the code editor's input is in Chromium.
   */
  focusedEditable?: boolean;
  /**
   * Whether single letters may change the view. The 3-D floor and the review workspace use
   * letters of their own (W/A/S/D, R, L, X), so they are off while either is on screen.
   */
  letterViews: boolean;
}

/** Whether `element` takes typed text though it is no form field. */
export function isEditableElement(element: Element | null): boolean {
  if (!(element instanceof HTMLElement)) return false;
  const withEditContext = element as HTMLElement & { editContext?: unknown };
  return element.isContentEditable || (withEditContext.editContext ?? null) !== null;
}

/**
 * What a key press does in the frame, and whether it takes the browser's default action.
 * None when the frame has no use for it.
 */
export function shortcutFor(
  event: ShortcutKey,
  context: ShortcutContext,
): { effect: ShortcutEffect; preventDefault: boolean } | undefined {
  const ctrl = event.ctrlKey || event.metaKey;
  if (ctrl) {
    const effect = withCtrl(event.key, event.shiftKey);
    if (effect) return { effect, preventDefault: true };
  }
  const typing = fieldTags.has((context.focusedTag ?? '').toUpperCase()) || context.focusedEditable === true;
  if (!ctrl && !event.altKey && !event.shiftKey && !typing) {
    const view = letterViews[event.key.toLowerCase()];
    if (view && context.letterViews) return { effect: { kind: 'view', view }, preventDefault: true };
  }
  if (event.key === 'Escape') return { effect: { kind: 'escape' }, preventDefault: false };
  return undefined;
}
