// The dashboard's open files, kept for the page rather than for one showing of the dashboard: a
// user who leaves the view and comes back finds the same project, the same tabs and their unsaved
// text. Unsaved text is only ever dropped after the user said so.
import { create } from 'zustand';
import { baseName, closeTab, type EditorTab, fileKind, isDirty, openTab } from './editorTabRules';
import { saveFileText } from './fileSave';

export type SaveStatus = 'idle' | 'saving' | 'saved' | 'error' | 'full';

/** How long a save's outcome (or the refusal to open an eleventh file) stays in the tab bar. */
export const statusShownMs: Record<'saved' | 'error' | 'full', number> = { saved: 2000, error: 3000, full: 3000 };

export interface EditorSessionState {
  /** The workspace's active project, remembered across showings of the dashboard. */
  projectId: string | null;
  tabs: EditorTab[];
  active: number | null;
  saveStatus: SaveStatus;
  htmlView: 'code' | 'preview';
  setProjectId: (projectId: string | null) => void;
  /** Opens a loaded file; a missing text opens nothing unless the file is an image. */
  openFile: (path: string, text: string | undefined) => void;
  /** Closes a tab, asking first when it holds unsaved text; false when the user kept it. */
  closeTab: (index: number) => boolean;
  activateTab: (index: number) => void;
  changeActiveText: (text: string) => void;
  saveActive: (text: string) => Promise<void>;
  setHtmlView: (view: 'code' | 'preview') => void;
  /** Closes every tab, asking first when any holds unsaved text; false when the user kept them. */
  closeAll: () => boolean;
}

let statusTimer: ReturnType<typeof setTimeout> | undefined;

function confirmDiscard(question: string): boolean {
  return window.confirm(question);
}

export const useEditorSession = create<EditorSessionState>()((set, get) => {
  const showStatus = (saveStatus: SaveStatus) => {
    clearTimeout(statusTimer);
    statusTimer = undefined;
    set({ saveStatus });
    if (saveStatus === 'saved' || saveStatus === 'error' || saveStatus === 'full') {
      statusTimer = setTimeout(() => set({ saveStatus: 'idle' }), statusShownMs[saveStatus]);
    }
  };

  return {
    projectId: null,
    tabs: [],
    active: null,
    saveStatus: 'idle',
    htmlView: 'code',
    setProjectId: (projectId) => set({ projectId }),

    openFile: (path, text) => {
      if (typeof text !== 'string' && fileKind(path) !== 'image') return;
      const opened = openTab(get(), path, text ?? '');
      if (opened === 'full') {
        showStatus('full');
        return;
      }
      set(opened);
      showStatus('idle');
    },

    closeTab: (index) => {
      const tab = get().tabs[index];
      if (!tab) return true;
      if (isDirty(tab) && !confirmDiscard(`Discard unsaved changes to ${baseName(tab.path)}?`)) return false;
      set(closeTab(get(), index));
      showStatus('idle');
      return true;
    },

    activateTab: (index) => {
      if (!get().tabs[index]) return;
      set({ active: index, htmlView: 'code' });
      showStatus('idle');
    },

    changeActiveText: (text) => {
      const { tabs, active } = get();
      if (active === null || !tabs[active]) return;
      set({ tabs: tabs.map((tab, index) => (index === active ? { ...tab, content: text } : tab)) });
    },

    saveActive: async (text) => {
      const { projectId, tabs, active } = get();
      const tab = active === null ? undefined : tabs[active];
      if (projectId === null || !tab) return;
      showStatus('saving');
      const saved = await saveFileText(projectId, tab.path, text);
      if (saved && get().projectId === projectId) {
        set({
          tabs: get().tabs.map((each) => (each.path === tab.path ? { ...each, savedContent: text } : each)),
        });
      }
      showStatus(saved ? 'saved' : 'error');
    },

    setHtmlView: (htmlView) => set({ htmlView }),

    closeAll: () => {
      const dirty = get().tabs.filter(isDirty);
      if (dirty.length > 0) {
        const names = dirty.map((tab) => baseName(tab.path)).join(', ');
        if (!confirmDiscard(`Discard unsaved changes to ${names}?`)) return false;
      }
      set({ tabs: [], active: null, htmlView: 'code' });
      showStatus('idle');
      return true;
    },
  };
});

// Leaving or reloading the page asks while any tab holds unsaved text, wherever the user is.
function askBeforeUnload(event: BeforeUnloadEvent) {
  event.preventDefault();
  event.returnValue = '';
}

let asking = false;
useEditorSession.subscribe(({ tabs }) => {
  const dirty = tabs.some(isDirty);
  if (dirty === asking) return;
  asking = dirty;
  if (dirty) window.addEventListener('beforeunload', askBeforeUnload);
  else window.removeEventListener('beforeunload', askBeforeUnload);
});
