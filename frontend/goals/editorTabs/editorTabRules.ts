// The open files' rules that need no page: what kind of file a path names, where a file opens
// among the tabs and which tab is active after a close.

export interface EditorTab {
  /** As the opener gave it; unique among the open tabs. */
  path: string;
  /** The current text, unsaved changes included. */
  content: string;
  /** The text last loaded or saved. */
  savedContent: string;
}

export const mostTabs = 10;

export const isDirty = (tab: EditorTab) => tab.content !== tab.savedContent;

export function baseName(path: string): string {
  return path.slice(path.lastIndexOf('/') + 1);
}

/** The lower-cased text after the base name's last "."; empty when it has none. */
export function extensionOf(path: string): string {
  const name = baseName(path);
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

const imageExtensions = new Set(['png', 'jpg', 'jpeg', 'webp', 'gif', 'svg', 'ico', 'bmp']);

export type FileKind = 'image' | 'html' | 'text';

export function fileKind(path: string): FileKind {
  const extension = extensionOf(path);
  if (imageExtensions.has(extension)) return 'image';
  if (extension === 'html' || extension === 'htm') return 'html';
  return 'text';
}

export interface TabsState {
  tabs: EditorTab[];
  active: number | null;
}

/**
 * Where a loaded file goes: an open tab of the same path becomes active with its own text; else it
 * is appended, or, with every place taken, it takes a clean tab's place (the active one when that
 * is clean). With every tab holding unsaved text nothing opens: 'full'.
 */
export function openTab(state: TabsState, path: string, text: string): TabsState | 'full' {
  const open = state.tabs.findIndex((tab) => tab.path === path);
  if (open >= 0) return { tabs: state.tabs, active: open };
  const tab = { path, content: text, savedContent: text };
  if (state.tabs.length < mostTabs) return { tabs: [...state.tabs, tab], active: state.tabs.length };
  const activeTab = state.active === null ? undefined : state.tabs[state.active];
  const place = activeTab && !isDirty(activeTab) ? state.active! : state.tabs.findIndex((each) => !isDirty(each));
  if (place < 0) return 'full';
  return { tabs: state.tabs.map((each, index) => (index === place ? tab : each)), active: place };
}

/** Without the tab at `index`: the tab left of a closed active one takes over, and the active file stays active. */
export function closeTab(state: TabsState, index: number): TabsState {
  if (index < 0 || index >= state.tabs.length) return state;
  const tabs = state.tabs.filter((_, each) => each !== index);
  if (tabs.length === 0) return { tabs, active: null };
  const { active } = state;
  if (active === null) return { tabs, active: null };
  if (index === active) return { tabs, active: Math.max(0, index - 1) };
  return { tabs, active: index < active ? active - 1 : active };
}
