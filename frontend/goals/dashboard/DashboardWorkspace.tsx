// The dashboard's two panes: the project file browser, and either the editor tabs of the open
// files or the home panel with the greeting, the composer, the project switch, the action cards,
// the reverse design document prompt and the goals; over them, the reverse design document once
// written. It keeps its own active project, apart from the shell's, and with its open files for
// the page (editorSession), so both outlive one showing, as a started reverse design document
// does (reverseSpecSession).
import { type CSSProperties, type KeyboardEvent, lazy, Suspense, useCallback, useEffect, useRef, useState } from 'react';
import { modKeyLabel, titleCase } from '../../shell/displayHelpers';
import { configChangedEvent, projectAddedEvent, userNameKey } from '../../shell/pageEvents';
import { asRecord } from '../../shell/records/fields';
import type { Project } from '../../shell/records/pipelineRecords';
import { theme } from '../../shell/theme';
import { GoalComposer } from '../composer/GoalComposer';
import { EditorPlaceholder } from '../codeEditor/EditorPlaceholder';
import { useEditorSession } from '../editorTabs/editorSession';
import { fileKind } from '../editorTabs/editorTabRules';
import { FileBrowser } from '../files/FileBrowser';
import { GoalsList } from '../goalsList/GoalsList';
import PaperImportModal from '../PaperImportModal';
import { DashboardGreeting } from './DashboardGreeting';
import { fetchConfiguredUserName, fetchProjects, surveyProject } from './dashboardRequests';
import { cardMove, firstWord, offersReverseSpec, projectLabel } from './dashboardRules';
import { readStored, reverseSpecKey, store } from './dashboardStorage';
import { useReverseSpecSession } from './reverseSpecSession';

// The editor pane and its two finders are fetched when first shown, so the page's first load
// carries only what opens files and keeps them.
const EditorTabs = lazy(() => import('../editorTabs/EditorTabs').then((module) => ({ default: module.EditorTabs })));
const QuickOpen = lazy(() => import('../editorTabs/QuickOpen').then((module) => ({ default: module.QuickOpen })));
const FileSearch = lazy(() => import('../editorTabs/FileSearch').then((module) => ({ default: module.FileSearch })));
// The viewer brings the Markdown renderer, wanted only once a document is written.
const ProjectSpecView = lazy(() =>
  import('./ProjectSpecView').then((module) => ({ default: module.ProjectSpecView })),
);

export interface DashboardWorkspaceProps {
  onLaunchQuick: () => void;
  onNavigate: (view: string) => void;
}

type CardKey = 'pipeline' | 'quick' | 'sessions' | 'paper';

interface ActionCard {
  key: CardKey;
  badge: string;
  label: string;
  detail: string;
}

const actionCards: readonly ActionCard[] = [
  { key: 'pipeline', badge: 'A', label: 'View Pipeline', detail: 'Pipeline DAG and progress' },
  { key: 'quick', badge: 'N', label: 'Quick Launch', detail: `One-off agent task (${modKeyLabel}+N)` },
  { key: 'sessions', badge: 'S', label: 'Sessions', detail: 'Import from Claude, Codex, Gemini' },
  { key: 'paper', badge: 'R', label: 'Import Paper', detail: 'arXiv, URL, or paste abstract' },
];

const styles = {
  workspace: { display: 'flex', height: '100%', overflow: 'hidden' },
  editorPane: { flex: 1, minWidth: 0, height: '100%', display: 'flex', overflow: 'hidden' },
  homePane: {
    flex: 1,
    minWidth: 0,
    height: '100%',
    display: 'flex',
    flexDirection: 'column',
    alignItems: 'center',
    padding: '8vh 40px 0',
    boxSizing: 'border-box',
    overflow: 'hidden',
  },
  homePanel: {
    width: '100%',
    maxWidth: 720,
    flex: 1,
    minHeight: 0,
    display: 'flex',
    flexDirection: 'column',
  },
  header: { flexShrink: 0 },
  projectLabel: {
    textAlign: 'center',
    fontSize: 13,
    color: theme.textDim,
    marginTop: -16,
    marginBottom: 16,
  },
  composer: { marginBottom: 28 },
  pills: { display: 'flex', justifyContent: 'center', flexWrap: 'wrap', gap: 6, marginBottom: 24 },
  pill: {
    minHeight: 32,
    padding: '0 14px',
    borderRadius: 20,
    fontFamily: theme.fontSans,
    fontSize: 12,
    cursor: 'pointer',
  },
  cards: { display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 8 },
  card: {
    display: 'flex',
    alignItems: 'center',
    gap: 12,
    padding: '14px 16px',
    borderRadius: 12,
    cursor: 'pointer',
    outline: 'none',
    transition: `all 150ms ${theme.easeDefault}`,
    textAlign: 'left',
  },
  badge: {
    width: 32,
    height: 32,
    flexShrink: 0,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    borderRadius: 8,
    background: 'rgba(255,255,255,0.04)',
    border: `1px solid ${theme.border}`,
    fontFamily: theme.fontMono,
    fontSize: 11,
    fontWeight: 600,
    color: theme.textDim,
    boxSizing: 'border-box',
  },
  cardLabel: { fontSize: 13, fontWeight: 550, color: theme.text },
  cardDetail: { fontSize: 11, color: theme.textDim, marginTop: 2 },
  prompt: {
    marginTop: 20,
    padding: '14px 18px',
    borderRadius: 10,
    border: `1px solid ${theme.accent}30`,
    background: `${theme.accent}06`,
  },
  promptTitle: { fontSize: 13, fontWeight: 550, color: theme.text },
  promptText: { fontSize: 12, color: theme.textMuted, lineHeight: 1.5, margin: '6px 0 12px' },
  promptError: { fontSize: 12, color: theme.error, marginBottom: 10 },
  promptButtons: { display: 'flex', gap: 8 },
  generate: {
    padding: '6px 14px',
    background: theme.accent,
    color: '#000',
    border: 'none',
    borderRadius: 8,
    fontSize: 12,
    fontWeight: 600,
    cursor: 'pointer',
  },
  notNow: {
    padding: '6px 14px',
    background: 'transparent',
    color: theme.textDim,
    border: `1px solid ${theme.border}`,
    borderRadius: 8,
    fontSize: 12,
    cursor: 'pointer',
  },
  goals: { flex: 1, minHeight: 0, marginTop: 12, overflowY: 'auto', overflowX: 'hidden' },
  hints: {
    display: 'flex',
    justifyContent: 'center',
    gap: 16,
    margin: '16px 0 8px',
    flexShrink: 0,
    fontFamily: theme.fontMono,
    fontSize: 10,
    color: theme.textFaint,
  },
} satisfies Record<string, CSSProperties>;

function cardStyle(focused: boolean): CSSProperties {
  return {
    ...styles.card,
    background: focused ? theme.surfaceHover : theme.surface,
    border: `1px solid ${focused ? theme.borderHover : theme.border}`,
    borderTopColor: focused ? 'rgba(255,255,255,0.1)' : theme.border,
  };
}

function pillStyle(active: boolean): CSSProperties {
  return {
    ...styles.pill,
    background: active ? theme.surfaceHover : 'transparent',
    border: `1px solid ${active ? theme.borderHover : theme.border}`,
    color: active ? theme.text : theme.textDim,
  };
}

function storedUserName(): string {
  const stored = readStored(userNameKey);
  return stored ? titleCase(stored) : '';
}

export function DashboardWorkspace({ onLaunchQuick, onNavigate }: DashboardWorkspaceProps) {
  const [projects, setProjects] = useState<Project[]>([]);
  const [activeProject, setActiveProject] = useState<Project | null>(null);
  const [browserCollapsed, setBrowserCollapsed] = useState(true);
  const [focusedCard, setFocusedCard] = useState<number | null>(null);
  const [promptShown, setPromptShown] = useState(false);
  const [promptRunning, setPromptRunning] = useState(false);
  const [promptError, setPromptError] = useState('');
  const [paperImportOpen, setPaperImportOpen] = useState(false);
  const [userName, setUserName] = useState(storedUserName);
  const [quickOpenShown, setQuickOpenShown] = useState(false);
  const [fileSearchShown, setFileSearchShown] = useState(false);
  const openedSpec = useReverseSpecSession((state) => state.opened);
  const closeSpec = useReverseSpecSession((state) => state.close);
  const tabsOpen = useEditorSession((state) => state.tabs.length > 0);
  const openFile = useEditorSession((state) => state.openFile);
  const headerRef = useRef<HTMLDivElement>(null);
  const cardRefs = useRef<Array<HTMLDivElement | null>>([]);
  const activeIdRef = useRef<string | null>(null);
  activeIdRef.current = activeProject?.id ?? null;

  // The open files belong to the active project: another one becomes active only once they are
  // closed, which asks first when any holds unsaved text.
  const makeActive = useCallback((project: Project | null) => {
    const session = useEditorSession.getState();
    if ((project?.id ?? null) !== session.projectId && !session.closeAll()) return;
    session.setProjectId(project?.id ?? null);
    setActiveProject(project);
    if (project) setBrowserCollapsed(false);
  }, []);

  // The list at mount, and again whenever a project is added elsewhere: an added project (named by
  // the event) becomes active, otherwise the active one stays while it is still listed.
  useEffect(() => {
    let mounted = true;
    const load = async (chosenId: string | null) => {
      const listed = await fetchProjects();
      if (!mounted || listed === null) return;
      setProjects(listed);
      // On a later showing of the dashboard, the project it worked on last.
      const current = activeIdRef.current ?? useEditorSession.getState().projectId;
      const chosen =
        listed.find((project) => project.id === chosenId) ??
        listed.find((project) => project.id === current) ??
        listed[0] ??
        null;
      if (chosen?.id !== activeIdRef.current) makeActive(chosen);
      else if (chosen) setActiveProject(chosen);
    };
    void load(null);
    const onProjectAdded = (event: Event) => {
      const id = asRecord((event as CustomEvent).detail)?.id;
      void load(typeof id === 'string' ? id : null);
    };
    const onConfigChanged = () => void load(null);
    window.addEventListener(projectAddedEvent, onProjectAdded);
    window.addEventListener(configChangedEvent, onConfigChanged);
    return () => {
      mounted = false;
      window.removeEventListener(projectAddedEvent, onProjectAdded);
      window.removeEventListener(configChangedEvent, onConfigChanged);
    };
  }, [makeActive]);

  // The prompt belongs to the active project: hidden on every change, shown again only when the
  // survey made for this project says so, or when its last run left no document.
  const activeId = activeProject?.id ?? null;
  const runFailure = useReverseSpecSession((state) => (activeId === null ? undefined : state.failures[activeId]));
  useEffect(() => {
    setPromptShown(false);
    setPromptRunning(false);
    setPromptError('');
    if (activeId === null || readStored(reverseSpecKey(activeId)) !== null) return;
    if (runFailure !== undefined) {
      setPromptShown(true);
      setPromptError(runFailure);
      return;
    }
    let current = true;
    surveyProject(activeId)
      .then((survey) => {
        if (current && activeIdRef.current === activeId) setPromptShown(offersReverseSpec(survey));
      })
      .catch(() => undefined);
    return () => {
      current = false;
    };
  }, [activeId, runFailure]);

  useEffect(() => {
    if (userName !== '') return;
    let current = true;
    void fetchConfiguredUserName().then((configured) => {
      const name = titleCase(firstWord(configured));
      if (!current || name === '') return;
      setUserName(name);
      store(userNameKey, name);
    });
    return () => {
      current = false;
    };
  }, [userName]);

  // A file picked in quick open or search, read for the project that was active when it was picked.
  const openPicked = (projectId: string | null, path: string, text: string | undefined, close: () => void) => {
    if (projectId === activeIdRef.current) openFile(path, text);
    close();
  };

  // Keys on the whole window: Ctrl+O unfolds the file browser (never folds it) while a project is
  // active; Ctrl+S, Ctrl+W, Ctrl+P and Ctrl+Shift+F are the editor pane's.
  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      if (!(event.ctrlKey || event.metaKey)) return;
      const session = useEditorSession.getState();
      const activeTab = session.active === null ? undefined : session.tabs[session.active];
      if (event.shiftKey && (event.key === 'F' || event.key === 'f')) {
        event.preventDefault();
        setFileSearchShown((shown) => !shown);
        return;
      }
      if (event.shiftKey) return;
      switch (event.key) {
        case 'o':
          event.preventDefault();
          if (activeIdRef.current !== null) setBrowserCollapsed(false);
          break;
        case 's':
          // Inside the editor its own save command has taken the key and saved.
          if (event.defaultPrevented) return;
          event.preventDefault();
          if (activeTab && fileKind(activeTab.path) !== 'image') void session.saveActive(activeTab.content);
          break;
        case 'w':
          event.preventDefault();
          if (session.active !== null) session.closeTab(session.active);
          break;
        case 'p':
          event.preventDefault();
          if (activeIdRef.current !== null) setQuickOpenShown((shown) => !shown);
          break;
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, []);

  const runCard = (key: CardKey) => {
    if (key === 'pipeline') onNavigate('agentflow');
    else if (key === 'quick') onLaunchQuick();
    else if (key === 'sessions') onNavigate('sessions');
    else setPaperImportOpen(true);
  };

  const onCardKey = (index: number, event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Enter') {
      runCard(actionCards[index]!.key);
      return;
    }
    if (!event.key.startsWith('Arrow')) return;
    event.preventDefault();
    const move = cardMove(index, event.key, actionCards.length);
    if (move.to === 'card') cardRefs.current[move.index]?.focus();
    else if (move.to === 'composer') {
      headerRef.current?.querySelector<HTMLElement>('[data-testid="goal-title-input"]')?.focus();
    }
  };

  const generate = async (project: Project) => {
    setPromptRunning(true);
    setPromptError('');
    const failure = await useReverseSpecSession.getState().generate(project);
    setPromptRunning(false);
    if (activeIdRef.current !== project.id) return;
    if (failure === null) setPromptShown(false);
    else setPromptError(failure);
  };

  const dismiss = (projectId: string) => {
    store(reverseSpecKey(projectId), 'dismissed');
    setPromptShown(false);
  };

  return (
    <div style={styles.workspace}>
      <FileBrowser
        projectId={activeProject?.id ?? null}
        collapsed={browserCollapsed}
        onToggle={() => setBrowserCollapsed((collapsed) => !collapsed)}
        onFileSelect={openFile}
      />
      {tabsOpen ? (
        <div style={styles.editorPane} data-testid="dashboard-main">
          <Suspense fallback={<EditorPlaceholder />}>
            <EditorTabs projectId={activeProject?.id ?? null} />
          </Suspense>
        </div>
      ) : (
        <div style={styles.homePane} data-testid="dashboard-main">
          <div style={styles.homePanel} data-testid="dashboard-content">
            <div style={styles.header} data-testid="dashboard-header" ref={headerRef}>
              <DashboardGreeting userName={userName} />
              {activeProject ? (
                <div style={styles.projectLabel} data-testid="dashboard-project-label">
                  {projectLabel(activeProject)}
                </div>
              ) : null}
              <div style={styles.composer}>
                <GoalComposer
                  projectId={activeProject?.id ?? null}
                  projectName={activeProject?.name ?? null}
                  onKestruneed={(goalId) => onNavigate(goalId ? `goal:${goalId}` : 'floor')}
                />
              </div>
              {projects.length > 1 ? (
                <div style={styles.pills} data-testid="dashboard-project-switch">
                  {projects.map((project) => (
                    <button
                      key={project.id}
                      type="button"
                      style={pillStyle(project.id === activeProject?.id)}
                      aria-pressed={project.id === activeProject?.id}
                      onClick={() => makeActive(project)}
                    >
                      {project.name}
                    </button>
                  ))}
                </div>
              ) : null}
              <div style={styles.cards}>
                {actionCards.map((card, index) => (
                  <div
                    key={card.key}
                    ref={(element) => {
                      cardRefs.current[index] = element;
                    }}
                    role="button"
                    tabIndex={0}
                    data-action-card=""
                    data-testid={`action-card-${card.key}`}
                    style={cardStyle(focusedCard === index)}
                    onClick={() => runCard(card.key)}
                    onKeyDown={(event) => onCardKey(index, event)}
                    onFocus={() => setFocusedCard(index)}
                    onBlur={() => setFocusedCard((focused) => (focused === index ? null : focused))}
                    onMouseEnter={() => setFocusedCard(index)}
                    onMouseLeave={(event) => {
                      const element = event.currentTarget;
                      setFocusedCard((focused) =>
                        focused === index && document.activeElement !== element ? null : focused,
                      );
                    }}
                  >
                    <span style={styles.badge}>{card.badge}</span>
                    <span>
                      <div style={styles.cardLabel}>{card.label}</div>
                      <div style={styles.cardDetail}>{card.detail}</div>
                    </span>
                  </div>
                ))}
              </div>
              {promptShown && activeProject ? (
                <div style={styles.prompt} data-testid="reverse-spec-prompt">
                  <div style={styles.promptTitle}>No spec found for this project</div>
                  <p style={styles.promptText}>
                    This project may have been created outside of Kestrune. Would you like Kestrune to analyze the
                    codebase and generate a reverse spec? This helps agents understand the project when you assign
                    them tasks.
                  </p>
                  {promptError ? (
                    <div style={styles.promptError} role="alert">
                      {promptError}
                    </div>
                  ) : null}
                  <div style={styles.promptButtons}>
                    <button
                      type="button"
                      style={{ ...styles.generate, opacity: promptRunning ? 0.6 : 1 }}
                      disabled={promptRunning}
                      onClick={() => void generate(activeProject)}
                    >
                      {promptRunning ? 'Analyzing...' : 'Generate reverse spec'}
                    </button>
                    <button type="button" style={styles.notNow} onClick={() => dismiss(activeProject.id)}>
                      Not now
                    </button>
                  </div>
                </div>
              ) : null}
            </div>
            <div style={styles.goals} data-testid="dashboard-goals-scroll">
              <GoalsList />
            </div>
            <div style={styles.hints} data-testid="dashboard-hints">
              <span>{modKeyLabel}+K Navigate</span>
              <span>{modKeyLabel}+P Files</span>
              <span>{modKeyLabel}+M Mission</span>
            </div>
          </div>
        </div>
      )}
      <Suspense fallback={null}>
        {quickOpenShown && activeProject ? (
          <QuickOpen
            key={activeProject.id}
            projectId={activeProject.id}
            onOpened={(path, text) => openPicked(activeProject.id, path, text, () => setQuickOpenShown(false))}
            onClose={() => setQuickOpenShown(false)}
          />
        ) : null}
        {fileSearchShown ? (
          <FileSearch
            projectId={activeProject?.id ?? null}
            onOpened={(path, text) =>
              openPicked(activeProject?.id ?? null, path, text, () => setFileSearchShown(false))
            }
            onClose={() => setFileSearchShown(false)}
          />
        ) : null}
      </Suspense>
      <PaperImportModal open={paperImportOpen} onClose={() => setPaperImportOpen(false)} onNavigate={onNavigate} />
      {openedSpec ? (
        <Suspense fallback={null}>
          <ProjectSpecView opened={openedSpec} onClose={closeSpec} />
        </Suspense>
      ) : null}
    </div>
  );
}
