import { type CSSProperties, Suspense, useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import GitHubReposModal from '../goals/GitHubReposModal';
import QuickLaunchModal from '../goals/QuickLaunchModal';
import { apiFetch } from './apiFetch';
import { startBootPoll, startLiveEventReactions, startLiveWork, useAwaitingReviewPoll } from './appStartup';
import { beginLearningModeChange } from './bootPoll';
import { CommandPalette } from './CommandPalette';
import { ErrorBoundary } from './ErrorBoundary';
import { currentBridge } from './hostBridge';
import { dragRegionAttribute, hostCommand } from './hostContract';
import { frameCss } from './frameStyle';
import {
  AboutModal,
  BugReportModal,
  LearnPanel,
  MissionBar,
  ReflectModal,
  ReviewWorkspace,
  SetupWizard,
} from './lazyModules';
import { useMissionStore } from './missionStore';
import {
  aboutEvent,
  bugReportEvent,
  commandPaletteEvent,
  configChangedEvent,
  learningModeEvent,
  navigateEvent,
  openGitHubReposEvent,
  openMissionEvent,
  pendingOpenMissionKey,
  projectAddedEvent,
  reflectOpenEvent,
  sidebarCollapsedKey,
  wizardCompletedKey,
} from './pageEvents';
import { asRecord } from './records/fields';
import { useReviewStore } from './reviewStore';
import { takeSettingsScrollTarget } from './settingsScrollTarget';
import { isEditableElement, shortcutFor } from './shortcuts';
import { Sidebar } from './Sidebar';
import { SplashScreen, shouldShowSplash } from './SplashScreen';
import { StatusRail } from './StatusRail';
import { theme } from './theme';
import { ToastHost } from './toasts';
import { UpdateBanner } from './UpdateBanner';
import { trackEvent } from './trackEvent';
import { useUIStore } from './uiStore';
import { chooseView } from './viewTable';
import { ViewLoader } from './ViewLoader';

const styles = {
  waiting: { position: 'fixed', inset: 0, background: theme.bg },
  wizard: { position: 'fixed', inset: 0, background: theme.bg, overflow: 'auto' },
  row: { display: 'flex', height: '100vh', background: theme.bg, color: theme.text },
  overlay: { display: 'none', position: 'fixed', inset: 0, background: 'rgba(0, 0, 0, 0.5)', zIndex: 999 },
  main: { flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', overflow: 'hidden' },
  header: {
    height: 38,
    flexShrink: 0,
    position: 'relative',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    background: theme.bg,
    borderBottom: `1px solid ${theme.border}`,
  },
  hamburger: {
    position: 'absolute',
    left: 4,
    top: 0,
    minWidth: 44,
    minHeight: 44,
    display: 'none',
    alignItems: 'center',
    justifyContent: 'center',
    background: 'transparent',
    border: 'none',
    color: theme.textMuted,
    cursor: 'pointer',
  },
  title: {
    fontSize: 11,
    color: theme.textDim,
    fontWeight: 500,
    userSelect: 'none',
    pointerEvents: 'none',
  },
  newGoal: {
    position: 'absolute',
    right: 10,
    padding: '3px 12px',
    border: 'none',
    borderRadius: 999,
    background: theme.accent,
    color: theme.bg,
    fontSize: 11,
    fontWeight: 600,
    cursor: 'pointer',
  },
  viewArea: { flex: 1, minHeight: 0, overflow: 'auto' },
} satisfies Record<string, CSSProperties>;

const dragRegion = { [dragRegionAttribute]: '' };
const fieldHeaders = { 'Content-Type': 'application/json' };

interface ActiveProject {
  id: string;
  name: string;
}

type WizardState = 'undecided' | 'shown' | 'done';

function readStorage(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

function writeStorage(key: string, value: string): void {
  try {
    localStorage.setItem(key, value);
  } catch {
    // Without storage the value lasts as long as the page.
  }
}

/** The sidecar's projects by id and name; a body without `data` is an empty list. Rejects on no answer. */
async function listProjects(): Promise<ActiveProject[]> {
  const response = await apiFetch('/api/projects');
  const data = asRecord(await response.json())?.data;
  if (!Array.isArray(data)) return [];
  return data.flatMap((entry) => {
    const record = asRecord(entry);
    return typeof record?.id === 'string'
      ? [{ id: record.id, name: typeof record.name === 'string' ? record.name : record.id }]
      : [];
  });
}

async function applyTraySetting(): Promise<void> {
  const response = await apiFetch('/api/config');
  if (!response.ok) return;
  const config: unknown = await response.json();
  if (typeof config !== 'object' || config === null || Array.isArray(config)) return;
  const bridge = currentBridge();
  if (!bridge) return;
  await bridge.invoke(hostCommand.setTrayVisible, {
    visible: (config as Record<string, unknown>).showSystemTray !== false,
  });
}

const settingsScrollContainer = () => document.querySelector<HTMLElement>('[data-settings-scroll]');

function scrollToTop(element: HTMLElement | null) {
  if (element) element.scrollTop = 0;
}

/** The main window's page: the set-up wizard on a first start, else the frame around the current view. */
export function App() {
  const [view, setView] = useState('dashboard');
  const [settingsSection, setSettingsSection] = useState<string | undefined>(undefined);
  const [settingsCounter, setSettingsCounter] = useState(0);
  const [paletteOpen, setPaletteOpen] = useState(false);
  const [quickLaunchOpen, setQuickLaunchOpen] = useState(false);
  const [aboutOpen, setAboutOpen] = useState(false);
  const [bugReportOpen, setBugReportOpen] = useState(false);
  const [reflectOpen, setReflectOpen] = useState(false);
  const [gitHubReposOpen, setGitHubReposOpen] = useState(false);
  const [learningMode, setLearningMode] = useState(false);
  const [wizard, setWizard] = useState<WizardState>('undecided');
  const [splashPending, setSplashPending] = useState(shouldShowSplash);
  const [activeProject, setActiveProject] = useState<ActiveProject | null>(null);
  const [sidebarCollapsed, setSidebarCollapsed] = useState(() => readStorage(sidebarCollapsedKey) === 'true');
  const [slidingSidebarOpen, setSlidingSidebarOpen] = useState(false);

  // The window listeners live as long as App and read the state of the latest drawing.
  const latest = useRef({ view, paletteOpen, quickLaunchOpen, aboutOpen, bugReportOpen, reflectOpen, learningMode });
  latest.current = { view, paletteOpen, quickLaunchOpen, aboutOpen, bugReportOpen, reflectOpen, learningMode };

  const timers = useRef(new Set<ReturnType<typeof setTimeout>>());
  const later = useCallback((task: () => void, ms: number) => {
    const timer = setTimeout(() => {
      timers.current.delete(timer);
      task();
    }, ms);
    timers.current.add(timer);
  }, []);
  useEffect(() => {
    const pending = timers.current;
    return () => {
      for (const timer of pending) clearTimeout(timer);
      pending.clear();
    };
  }, []);

  const navigate = useCallback(
    (target: string, section?: string) => {
      const left = takeSettingsScrollTarget();
      const chosen = section ?? left;
      setView(target);
      setSettingsSection(target === 'settings' ? chosen : undefined);
      if (target === 'settings') setSettingsCounter((count) => count + 1);
      requestAnimationFrame(() => scrollToTop(document.querySelector<HTMLElement>('[data-main-scroll]')));
      if (target === 'settings' && chosen === undefined) {
        later(() => scrollToTop(settingsScrollContainer()), 50);
        later(() => scrollToTop(settingsScrollContainer()), 200);
      }
    },
    [later],
  );

  const changeLearningMode = useCallback((requested?: boolean) => {
    const next = requested ?? !latest.current.learningMode;
    latest.current.learningMode = next;
    setLearningMode(next);
    const settled = beginLearningModeChange();
    // A change the sidecar did not keep is taken back, unless the user has switched again since.
    const revert = () => {
      if (latest.current.learningMode !== next) return;
      latest.current.learningMode = !next;
      setLearningMode(!next);
    };
    apiFetch('/api/config', { method: 'PATCH', headers: fieldHeaders, body: JSON.stringify({ learningMode: next }) })
      .then((response) => {
        if (!response.ok) revert();
      })
      .catch(revert)
      .finally(settled);
  }, []);

  // Steps 1 to 7 are layout effects, so that the wizard check picks the wizard or the frame before
  // the empty waiting screen is ever painted; steps 8 to 14 still run before the drawing after it.

  // 1. The active project goes on to the UI store, at start and at every change.
  const activeProjectId = activeProject?.id ?? null;
  useLayoutEffect(() => {
    useUIStore.getState().setActiveProjectId(activeProjectId);
  }, [activeProjectId]);

  // 2.–7. The boot poll, the wizard check, the live stream, notifications, network pause, mission tabs.
  useLayoutEffect(() => {
    const stopBootPoll = startBootPoll(setLearningMode);
    const completed = readStorage(wizardCompletedKey);
    setWizard(completed ? 'done' : 'shown');
    const stopLiveWork = startLiveWork();
    return () => {
      stopBootPoll();
      stopLiveWork();
    };
  }, []);

  // 8. The collapsed sidebar is remembered.
  useEffect(() => writeStorage(sidebarCollapsedKey, String(sidebarCollapsed)), [sidebarCollapsed]);

  // 9. Every change of the view is reported, the first one included.
  useEffect(() => trackEvent('view_change', view), [view]);

  // 10. The keyboard shortcuts.
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      const state = latest.current;
      const review = useReviewStore.getState();
      const match = shortcutFor(event, {
        focusedTag: document.activeElement?.tagName,
        focusedEditable: isEditableElement(document.activeElement),
        letterViews: state.view !== 'floor3d' && !(review.workspaceOpen && review.queue.length > 0),
      });
      if (!match) return;
      if (match.preventDefault) event.preventDefault();
      const { effect } = match;
      switch (effect.kind) {
        case 'palette':
          setPaletteOpen((open) => !open);
          break;
        case 'quickLaunch':
          setQuickLaunchOpen((open) => !open);
          setPaletteOpen(false);
          break;
        case 'missionBar':
          useMissionStore.getState().openBar();
          setPaletteOpen(false);
          break;
        case 'view':
          setView(effect.view);
          break;
        case 'settings':
          takeSettingsScrollTarget();
          setView('settings');
          setSettingsSection(undefined);
          setSettingsCounter((count) => count + 1);
          break;
        case 'learningMode':
          changeLearningMode();
          break;
        case 'about':
          setAboutOpen((open) => !open);
          break;
        case 'bugReport':
          setBugReportOpen((open) => !open);
          break;
        case 'escape':
          if (state.paletteOpen) setPaletteOpen(false);
          else if (state.quickLaunchOpen) setQuickLaunchOpen(false);
          else if (state.aboutOpen) setAboutOpen(false);
          else if (state.bugReportOpen) setBugReportOpen(false);
          else if (state.reflectOpen) setReflectOpen(false);
          else if (state.view === 'floor3d') setView('dashboard');
          break;
        case 'reserved':
          break;
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [changeLearningMode]);

  // 11. The page events, the mission the tray asked for early, and the context-menu guard; installed
  // anew at each change of learning mode.
  useEffect(() => {
    const onNavigate = (event: Event) => {
      const target: unknown = (event as CustomEvent).detail;
      if (typeof target !== 'string' || target === '') return;
      const chosen = takeSettingsScrollTarget();
      setView(target);
      if (target === 'settings') setSettingsCounter((count) => count + 1);
      if (target === 'settings' && chosen !== undefined) {
        setSettingsSection(chosen);
      } else {
        setSettingsSection(undefined);
        if (target === 'settings') requestAnimationFrame(() => scrollToTop(settingsScrollContainer()));
      }
    };
    const onLearningMode = (event: Event) => {
      const detail: unknown = (event as CustomEvent).detail;
      changeLearningMode(typeof detail === 'boolean' ? detail : undefined);
    };
    const onConfigChanged = () => {
      applyTraySetting().catch(() => {});
      listProjects()
        .then((projects) => {
          if (projects[0]) setActiveProject(projects[0]);
        })
        .catch(() => {});
    };
    const listeners: Array<[string, (event: Event) => void]> = [
      [navigateEvent, onNavigate],
      [aboutEvent, () => setAboutOpen(true)],
      [bugReportEvent, () => setBugReportOpen(true)],
      [reflectOpenEvent, () => setReflectOpen(true)],
      [commandPaletteEvent, () => setPaletteOpen((open) => !open)],
      [learningModeEvent, onLearningMode],
      [configChangedEvent, onConfigChanged],
      [openMissionEvent, () => useMissionStore.getState().openBar()],
      [openGitHubReposEvent, () => setGitHubReposOpen(true)],
    ];
    for (const [name, listener] of listeners) window.addEventListener(name, listener);

    try {
      if (localStorage.getItem(pendingOpenMissionKey)) {
        localStorage.removeItem(pendingOpenMissionKey);
        useMissionStore.getState().openBar();
      }
    } catch {
      // The host's own event opens the bar a moment later.
    }

    // Inside the host the page is an application window, whose menus are its own.
    const guardContextMenu = (event: MouseEvent) => {
      if (currentBridge()) event.preventDefault();
    };
    document.addEventListener('contextmenu', guardContextMenu);
    return () => {
      for (const [name, listener] of listeners) window.removeEventListener(name, listener);
      document.removeEventListener('contextmenu', guardContextMenu);
    };
  }, [learningMode, changeLearningMode]);

  // 12. Live events become toasts and review requests.
  useEffect(() => startLiveEventReactions(), []);

  // 13. The poll for work awaiting review, while the stream is down.
  useAwaitingReviewPoll();

  // 14. The first project becomes active; an added project becomes active by its id.
  useEffect(() => {
    let mounted = true;
    listProjects()
      .then((projects) => {
        if (mounted && projects[0]) setActiveProject(projects[0]);
      })
      .catch(() => {});
    const onProjectAdded = (event: Event) => {
      const id: unknown = asRecord((event as CustomEvent).detail)?.id;
      listProjects()
        .then((projects) => {
          const chosen = typeof id === 'string' ? projects.find((project) => project.id === id) : projects[0];
          if (mounted && chosen) setActiveProject(chosen);
        })
        .catch(() => {});
    };
    window.addEventListener(projectAddedEvent, onProjectAdded);
    return () => {
      mounted = false;
      window.removeEventListener(projectAddedEvent, onProjectAdded);
    };
  }, []);

  // The always-mounted overlays join the frame after its first paint, in a task of their own, and
  // their modules are fetched from then on: drawn with it, their suspended module loads held that
  // first drawing up, and an update from an effect alone still ran before the paint.
  const frameShown = wizard === 'done';
  const [overlaysMounted, setOverlaysMounted] = useState(false);
  useEffect(() => {
    if (!frameShown) return;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setOverlaysMounted(true));
    });
    return () => {
      cancelAnimationFrame(frame);
      clearTimeout(timer);
    };
  }, [frameShown]);

  const closePalette = useCallback(() => setPaletteOpen(false), []);
  const closeQuickLaunch = useCallback(() => setQuickLaunchOpen(false), []);
  const closeAbout = useCallback(() => setAboutOpen(false), []);
  const closeBugReport = useCallback(() => setBugReportOpen(false), []);
  const closeReflect = useCallback(() => setReflectOpen(false), []);
  const closeGitHubRepos = useCallback(() => setGitHubReposOpen(false), []);
  const goToDashboard = useCallback(() => setView('dashboard'), []);

  if (wizard === 'undecided') {
    return (
      <div style={styles.waiting}>
        {splashPending ? <SplashScreen onComplete={() => setSplashPending(false)} /> : null}
      </div>
    );
  }
  if (wizard === 'shown') {
    return (
      <div style={styles.wizard}>
        <Suspense fallback={<ViewLoader />}>
          <SetupWizard
            onComplete={() => {
              writeStorage(wizardCompletedKey, 'true');
              setWizard('done');
            }}
          />
        </Suspense>
      </div>
    );
  }

  const onFloor3D = view === 'floor3d';
  return (
    <ErrorBoundary>
      <div style={styles.row}>
        {splashPending ? <SplashScreen onComplete={() => setSplashPending(false)} /> : null}
        <style>{frameCss}</style>
        <div
          style={styles.overlay}
          className={slidingSidebarOpen ? 'kestrune-sidebar-overlay' : 'kestrune-sidebar-overlay hidden'}
          onClick={() => setSlidingSidebarOpen(false)}
        />
        {onFloor3D ? null : (
          <Sidebar
            currentView={view}
            onSelect={(target) => {
              navigate(target);
              setSlidingSidebarOpen(false);
            }}
            onAbout={() => {
              setAboutOpen(true);
              setSlidingSidebarOpen(false);
            }}
            collapsed={sidebarCollapsed}
            onToggleCollapse={() => setSidebarCollapsed((collapsed) => !collapsed)}
            mobileOpen={slidingSidebarOpen}
          />
        )}
        <div style={styles.main}>
          {onFloor3D ? null : (
            <header style={styles.header} className="kestrune-drag-region" data-testid="frame-header" {...dragRegion}>
              <button
                type="button"
                style={styles.hamburger}
                className="kestrune-hamburger"
                aria-label="Toggle navigation menu"
                onClick={() => setSlidingSidebarOpen((open) => !open)}
              >
                <svg width="18" height="18" viewBox="0 0 18 18" aria-hidden="true">
                  <path d="M3 5h12M3 9h12M3 13h12" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
                </svg>
              </button>
              <span style={styles.title} {...dragRegion}>
                {activeProject?.name ?? 'Kestrune'}
              </span>
              <button
                type="button"
                style={styles.newGoal}
                className="kestrune-new-goal-btn"
                onClick={() => window.dispatchEvent(new KeyboardEvent('keydown', { key: 'n', metaKey: true }))}
              >
                New Goal
              </button>
            </header>
          )}
          <UpdateBanner />
          <ToastHost />
          <main style={styles.viewArea} data-main-scroll="">
            {chooseView({ view, settingsSection, settingsCounter, onGoalBack: goToDashboard })}
          </main>
          {onFloor3D ? null : <StatusRail />}
        </div>
        {overlaysMounted ? (
          <Suspense fallback={null}>
            <LearnPanel visible={learningMode} />
          </Suspense>
        ) : null}
        {overlaysMounted ? (
          <Suspense fallback={null}>
            <ReviewWorkspace />
          </Suspense>
        ) : null}
        {aboutOpen ? (
          <Suspense fallback={null}>
            <AboutModal open onClose={closeAbout} />
          </Suspense>
        ) : null}
        {bugReportOpen ? (
          <Suspense fallback={null}>
            <BugReportModal open onClose={closeBugReport} />
          </Suspense>
        ) : null}
        {reflectOpen ? (
          <Suspense fallback={null}>
            <ReflectModal open onClose={closeReflect} />
          </Suspense>
        ) : null}
        <GitHubReposModal open={gitHubReposOpen} onClose={closeGitHubRepos} />
        <CommandPalette open={paletteOpen} onClose={closePalette} onSelect={navigate} />
        <QuickLaunchModal
          open={quickLaunchOpen}
          onClose={closeQuickLaunch}
          projectId={activeProject?.id ?? null}
          projectName={activeProject?.name ?? null}
        />
        {overlaysMounted ? (
          <Suspense fallback={null}>
            <MissionBar />
          </Suspense>
        ) : null}
      </div>
    </ErrorBoundary>
  );
}
