// The dashboard's editor pane: a row of tabs over the open files, the active file's path, and the
// file itself in the code editor, as a picture, or for HTML as code or as a live preview.
import { type CSSProperties, useState } from 'react';
import { modKeyLabel } from '../../shell/displayHelpers';
import { leftToRight, theme } from '../../shell/theme';
import { LazyCodeEditor } from '../codeEditor/LazyCodeEditor';
import { useEditorSession, type SaveStatus } from './editorSession';
import { detectEditorLanguage } from './editorLanguage';
import { baseName, type EditorTab, fileKind, isDirty } from './editorTabRules';
import { rawFileAddress } from './editorRequests';

const styles = {
  pane: { display: 'flex', flexDirection: 'column', width: '100%', height: '100%', minWidth: 0, minHeight: 0 },
  tabBar: {
    display: 'flex',
    alignItems: 'center',
    flexShrink: 0,
    background: theme.bg,
    borderBottom: `1px solid ${theme.border}`,
  },
  strip: { display: 'flex', flex: 1, minWidth: 0, overflowX: 'auto', scrollbarWidth: 'none' },
  tab: {
    display: 'flex',
    alignItems: 'center',
    gap: 6,
    padding: '6px 12px',
    borderRight: `1px solid ${theme.border}`,
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 11,
    whiteSpace: 'nowrap',
    cursor: 'pointer',
    flexShrink: 0,
    maxWidth: 240,
  },
  dirtyDot: { width: 4, height: 4, borderRadius: '50%', background: theme.accent, flexShrink: 0 },
  tabName: { overflow: 'hidden', textOverflow: 'ellipsis' },
  badge: {
    fontSize: 8,
    fontWeight: 700,
    letterSpacing: '0.04em',
    padding: '1px 4px',
    borderRadius: 3,
    background: 'rgba(255,255,255,0.06)',
    border: `1px solid ${theme.border}`,
    color: theme.textDim,
  },
  close: {
    border: 'none',
    background: 'transparent',
    padding: 0,
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 12,
    lineHeight: 1,
    cursor: 'pointer',
  },
  status: { flexShrink: 0, padding: '0 12px', fontFamily: theme.fontMono, ...leftToRight, fontSize: 10 },
  pathBar: {
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'space-between',
    gap: 12,
    padding: '4px 12px',
    flexShrink: 0,
    background: theme.bg,
    borderBottom: `1px solid ${theme.border}`,
    fontFamily: theme.fontMono,
    ...leftToRight,
    color: theme.textDim,
  },
  path: { fontSize: 11, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  hint: { fontSize: 10, whiteSpace: 'nowrap', flexShrink: 0 },
  body: { flex: 1, minHeight: 0, display: 'flex', flexDirection: 'column' },
  imageArea: {
    flex: 1,
    minHeight: 0,
    overflow: 'auto',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    padding: 24,
    boxSizing: 'border-box',
    background: 'rgba(0,0,0,0.2)',
  },
  image: {
    maxWidth: '100%',
    maxHeight: '100%',
    objectFit: 'contain',
    borderRadius: 4,
    boxShadow: '0 2px 12px rgba(0,0,0,0.3)',
  },
  viewButtons: {
    display: 'flex',
    gap: 12,
    padding: '0 12px',
    flexShrink: 0,
    background: theme.bg,
    borderBottom: `1px solid ${theme.border}`,
  },
  viewButton: {
    padding: '6px 2px',
    border: 'none',
    borderBottom: '2px solid transparent',
    background: 'transparent',
    fontSize: 11,
    fontWeight: 550,
    cursor: 'pointer',
    transition: 'color 150ms, border-color 150ms',
  },
  preview: { flex: 1, minHeight: 0, width: '100%', border: 'none', background: '#fff' },
} satisfies Record<string, CSSProperties>;

const statusLook: Record<Exclude<SaveStatus, 'idle'>, { text: string; color: string }> = {
  saving: { text: 'Saving...', color: theme.textDim },
  saved: { text: 'Saved', color: theme.success },
  error: { text: 'Save failed', color: theme.error },
  full: { text: 'Close a tab first', color: theme.warn },
};

interface TabProps {
  tab: EditorTab;
  active: boolean;
  onActivate: () => void;
  onClose: () => void;
}

function Tab({ tab, active, onActivate, onClose }: TabProps) {
  const [hovered, setHovered] = useState(false);
  const [closeHovered, setCloseHovered] = useState(false);
  const kind = fileKind(tab.path);
  const name = baseName(tab.path);
  return (
    <div
      role="tab"
      aria-selected={active}
      title={tab.path}
      data-testid="editor-tab"
      data-path={tab.path}
      style={{
        ...styles.tab,
        background: active ? theme.surface : hovered ? theme.bgSubtle : 'transparent',
        color: active ? theme.text : theme.textMuted,
      }}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onClick={onActivate}
    >
      {isDirty(tab) ? <span style={styles.dirtyDot} data-testid="editor-tab-dirty" aria-label="Unsaved changes" /> : null}
      <span style={styles.tabName}>{name}</span>
      {kind !== 'text' ? <span style={styles.badge}>{kind === 'image' ? 'IMG' : 'HTML'}</span> : null}
      <button
        type="button"
        title="Close tab"
        aria-label={`Close ${name}`}
        style={{
          ...styles.close,
          color: closeHovered ? theme.text : theme.textDim,
          opacity: active ? 1 : 0.5,
        }}
        onMouseEnter={() => setCloseHovered(true)}
        onMouseLeave={() => setCloseHovered(false)}
        onClick={(event) => {
          event.stopPropagation();
          onClose();
        }}
      >
        x
      </button>
    </div>
  );
}

function viewButtonStyle(chosen: boolean): CSSProperties {
  return {
    ...styles.viewButton,
    color: chosen ? theme.text : theme.textDim,
    borderBottomColor: chosen ? theme.accent : 'transparent',
  };
}

interface TabContentProps {
  tab: EditorTab;
  projectId: string | null;
}

function TabContent({ tab, projectId }: TabContentProps) {
  const htmlView = useEditorSession((state) => state.htmlView);
  const setHtmlView = useEditorSession((state) => state.setHtmlView);
  const changeActiveText = useEditorSession((state) => state.changeActiveText);
  const saveActive = useEditorSession((state) => state.saveActive);
  const kind = fileKind(tab.path);

  if (kind === 'image') {
    return (
      <div style={styles.imageArea}>
        <img
          style={styles.image}
          alt={baseName(tab.path)}
          src={projectId === null ? undefined : rawFileAddress(projectId, tab.path)}
        />
      </div>
    );
  }
  // A new editor for each file shown: it opens at the first line, with no history of another file.
  const editor = (
    <LazyCodeEditor
      key={tab.path}
      filePath={tab.path}
      content={tab.content}
      language={detectEditorLanguage(tab.path)}
      onChange={changeActiveText}
      onSave={(text) => void saveActive(text)}
    />
  );
  if (kind !== 'html') return editor;
  return (
    <>
      <div style={styles.viewButtons}>
        <button type="button" style={viewButtonStyle(htmlView === 'code')} onClick={() => setHtmlView('code')}>
          Code
        </button>
        <button type="button" style={viewButtonStyle(htmlView === 'preview')} onClick={() => setHtmlView('preview')}>
          Preview
        </button>
      </div>
      {htmlView === 'code' ? (
        editor
      ) : (
        <iframe style={styles.preview} title="HTML Preview" sandbox="allow-scripts" srcDoc={tab.content} />
      )}
    </>
  );
}

export interface EditorTabsProps {
  projectId: string | null;
}

export function EditorTabs({ projectId }: EditorTabsProps) {
  const tabs = useEditorSession((state) => state.tabs);
  const active = useEditorSession((state) => state.active);
  const saveStatus = useEditorSession((state) => state.saveStatus);
  const activateTab = useEditorSession((state) => state.activateTab);
  const closeTab = useEditorSession((state) => state.closeTab);
  const activeTab = active === null ? undefined : tabs[active];
  const status = saveStatus === 'idle' ? null : statusLook[saveStatus];

  return (
    <div style={styles.pane} data-testid="editor-tabs">
      <div style={styles.tabBar}>
        <div style={styles.strip} role="tablist" aria-label="Open files">
          {tabs.map((tab, index) => (
            <Tab
              key={tab.path}
              tab={tab}
              active={index === active}
              onActivate={() => activateTab(index)}
              onClose={() => closeTab(index)}
            />
          ))}
        </div>
        <span style={{ ...styles.status, color: status?.color }} role="status" data-testid="editor-save-status">
          {status?.text ?? ''}
        </span>
      </div>
      {activeTab ? (
        <>
          <div style={styles.pathBar}>
            <span style={styles.path} data-testid="editor-path">
              {activeTab.path}
            </span>
            <span style={styles.hint}>
              {modKeyLabel}+S save / {modKeyLabel}+W close / {modKeyLabel}+P files
            </span>
          </div>
          <div style={styles.body}>
            <TabContent tab={activeTab} projectId={projectId} />
          </div>
        </>
      ) : null}
    </div>
  );
}
