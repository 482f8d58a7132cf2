// The 3-D command center: the pipeline's stages as desks on a ring around the core, each run as a
// marker at its desk, and the HUD's glass panels over the scene.
import { OrbitControls, PerspectiveCamera } from '@react-three/drei';
import { Canvas } from '@react-three/fiber';
import { type ComponentRef, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { navigateEvent } from '../../shell/pageEvents';
import { useReviewStore } from '../../shell/reviewStore';
import { type AgentRun, useRunStore } from '../../shell/runStore';
import { theme } from '../../shell/theme';
import { keepRunsCurrent } from '../floor/liveRuns';
import { CommandCenterHud, type HudLayout } from './CommandCenterHud';
import { CommandFloor, CoreHub, LabelLayer, StageDesk } from './CommandScene';
import {
  arrowKeyCodes,
  commandCenterKey,
  deskSignature,
  takesKeysItself,
  type KeyAction,
  runsByStage,
  type RunsByStage,
  sceneStages,
  type StageKey,
  stageIndexOfKey,
  safeColor,
  toggledStage,
} from './commandCenterModel';
import { approveTask, rejectTask, stopTask, toggleWindowFullscreen } from './commandCenterRequests';
import type { HudOperations } from './HudPanels';
import { MissionPrompt } from './MissionPrompt';

const clearColor = '#050508';
const noRuns: readonly AgentRun[] = [];
const accentLight = safeColor(theme.accent);

/** Releases the canvas's graphics context at once rather than when the page collects it. */
function releaseContext(root: HTMLElement | null): void {
  const canvas = root?.querySelector('canvas');
  if (!canvas) return;
  const context = canvas.getContext('webgl2') ?? canvas.getContext('webgl');
  context?.getExtension('WEBGL_lose_context')?.loseContext();
}

/**
 * The runs of each desk, a desk's list kept as the same array while its runs' ids, roles and
 * statuses stay, so the memoised desks redraw only when their own runs change.
 */
function useDeskRuns(): RunsByStage {
  const signature = useRunStore((state) => deskSignature(state.runs));
  const previous = useRef<RunsByStage>(new Map());
  return useMemo(() => {
    const grouped = runsByStage(useRunStore.getState().runs);
    const kept: RunsByStage = new Map();
    for (const [index, runs] of grouped) {
      const before = previous.current.get(index);
      kept.set(index, before && deskSignature(before) === deskSignature(runs) ? before : runs);
    }
    previous.current = kept;
    return kept;
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the signature stands for the store's runs
  }, [signature]);
}

/** Orbit controls about the origin, with the arrow keys panning through a listener on the document. */
function SceneControls() {
  const controls = useRef<ComponentRef<typeof OrbitControls>>(null);
  useEffect(() => {
    const current = controls.current;
    if (!current) return;
    current.listenToKeyEvents(document as unknown as HTMLElement);
    return () => {
      if (current._domElementKeyEvents) current.stopListenToKeyEvents();
    };
  }, []);
  return (
    <OrbitControls
      ref={controls}
      makeDefault
      target={[0, 0, 0]}
      enableRotate
      enableZoom
      enablePan
      enableDamping
      minDistance={8}
      maxDistance={50}
      maxPolarAngle={Math.PI / 2.1}
      keyPanSpeed={15}
    />
  );
}

export default function Floor3DCommandCenter() {
  const [hudShown, setHudShown] = useState(true);
  const [layout, setLayout] = useState<HudLayout>('full');
  const [selected, setSelected] = useState<number | null>(null);
  const [promptOpen, setPromptOpen] = useState(false);
  const [fullscreen, setFullscreen] = useState(false);
  const root = useRef<HTMLDivElement | null>(null);
  const labels = useRef<HTMLDivElement | null>(null);
  const deskRuns = useDeskRuns();

  const view = useRef({ promptOpen, selected });
  view.current = { promptOpen, selected };

  const toggleFullscreen = useCallback(() => {
    void toggleWindowFullscreen().then((next) => {
      if (next !== null) setFullscreen(next);
    });
  }, []);
  const chooseStage = useCallback((index: number) => setSelected((current) => toggledStage(current, index)), []);
  const leave = useCallback(() => window.dispatchEvent(new CustomEvent(navigateEvent, { detail: 'dashboard' })), []);

  const operations = useMemo<HudOperations>(
    () => ({
      stopAgent: stopTask,
      approveTask,
      rejectTask,
      openReviewWorkspace: () => useReviewStore.getState().openWorkspace(),
      openMissionPrompt: () => setPromptOpen(true),
      selectStage: (key: StageKey | null) => setSelected(key === null ? null : stageIndexOfKey(key)),
      toggleFullscreen,
    }),
    [toggleFullscreen],
  );

  // The scene draws what the run store holds: it is loaded and kept current while the view is shown.
  useEffect(() => keepRunsCurrent(), []);

  useEffect(() => {
    const act = (action: KeyAction) => {
      switch (action.kind) {
        case 'toggleHud':
          return setHudShown((shown) => !shown);
        case 'toggleFullscreen':
          return toggleFullscreen();
        case 'togglePrompt':
          return setPromptOpen((open) => !open);
        case 'openReview':
          return useReviewStore.getState().openWorkspace();
        case 'toggleLayout':
          return setLayout((current) => (current === 'full' ? 'compact' : 'full'));
        case 'closePrompt':
          return setPromptOpen(false);
        case 'clearSelection':
          return setSelected(null);
        case 'leave':
          return leave();
        case 'chooseStage':
          return chooseStage(action.index);
        case 'pan':
          // The orbit controls pan on arrow keys; W, A, S and D are pressed as those.
          document.dispatchEvent(
            new KeyboardEvent('keydown', { key: action.key, code: action.key, keyCode: arrowKeyCodes[action.key], bubbles: true }),
          );
          return;
        case 'none':
          return;
      }
    };
    const onKey = (event: KeyboardEvent) => {
      const outcome = commandCenterKey(event.key ?? '', takesKeysItself(event.target, root.current), {
        promptOpen: view.current.promptOpen,
        selectedStage: view.current.selected,
        reviewQueueLength: useReviewStore.getState().queue.length,
      });
      if (outcome.prevent) event.preventDefault();
      if (outcome.stop) event.stopPropagation();
      act(outcome.action);
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [chooseStage, leave, toggleFullscreen]);

  useEffect(() => {
    const element = root.current;
    return () => {
      releaseContext(element);
      document.body.style.cursor = 'auto';
    };
  }, []);

  const selectedStage = selected === null ? null : (sceneStages[selected] ?? null);
  return (
    <div ref={root} data-testid="command-center" style={{ position: 'relative', width: '100%', height: '100%', background: clearColor, overflow: 'hidden' }}>
      <Canvas
        shadows
        dpr={[1, 2]}
        onCreated={({ gl }) => gl.setClearColor(clearColor)}
        fallback={
          <div style={{ color: theme.textDim, textAlign: 'center', fontFamily: theme.fontSans, padding: 24 }}>
            3D rendering unavailable. Using 2D Floor view.
          </div>
        }
        style={{ position: 'absolute', inset: 0 }}
      >
        <LabelLayer.Provider value={labels}>
        <PerspectiveCamera makeDefault position={[24, 20, 24]} fov={35} />
        <SceneControls />
        <color attach="background" args={[clearColor]} />
        <fog attach="fog" args={[clearColor, 30, 90]} />
        <ambientLight intensity={0.4} />
        <pointLight position={[15, 15, 15]} intensity={1.5} color={accentLight} />
        <spotLight position={[-15, 25, 15]} angle={0.15} penumbra={1} intensity={2} castShadow />
        <CommandFloor />
        <CoreHub stages={sceneStages} />
        {sceneStages.map((stage) => (
          <StageDesk key={stage.key} stage={stage} runs={deskRuns.get(stage.index) ?? noRuns} selected={selected === stage.index} onSelect={chooseStage} />
        ))}
        </LabelLayer.Provider>
      </Canvas>
      <div ref={labels} style={{ position: 'absolute', inset: 0, overflow: 'hidden', pointerEvents: 'none', zIndex: 0 }} />
      <CommandCenterHud
        hudShown={hudShown}
        layout={layout}
        fullscreen={fullscreen}
        selectedStage={selectedStage}
        stageRuns={deskRuns}
        operations={operations}
        onToggleHud={() => setHudShown((shown) => !shown)}
        onToggleLayout={() => setLayout((current) => (current === 'full' ? 'compact' : 'full'))}
        onExit={leave}
      />
      {promptOpen ? <MissionPrompt onClose={() => setPromptOpen(false)} /> : null}
    </div>
  );
}
