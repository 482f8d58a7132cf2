// The learning-mode overlay: like subtitles over the application, what the most recently active
// agent says it builds and how, read from its live output. It floats, can be dragged to a place
// that is remembered, and pops out into a window of its own.
import { type CSSProperties, type MouseEvent as ReactMouseEvent, useEffect, useRef, useState } from 'react';
import { modKeyLabel } from '../../shell/displayHelpers';
import { useEventStreamStore } from '../../shell/eventStream';
import { currentBridge } from '../../shell/hostBridge';
import { hostCommand } from '../../shell/hostContract';
import { theme } from '../../shell/theme';
import {
  clampPosition,
  type Commentary,
  type LearningEntry,
  type PanelPosition,
  positionKey,
  readStoredPosition,
  takeCompletion,
  takeOutput,
} from './learningCommentary';

export interface LearnPanelProps {
  visible: boolean;
}

const panelKeyframes = `
@keyframes subtitle-in { from { opacity: 0; translate: 0 20px; } to { opacity: 1; translate: 0 0; } }
@keyframes scanline { from { top: -20%; } to { top: 100%; } }`;

function storage(): Storage | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

function inLearningWindow(): boolean {
  return new URLSearchParams(window.location.search).get('panel') === 'learning';
}

function popOut() {
  const bridge = currentBridge();
  if (!bridge) return;
  const sidecarUrl = `${window.location.origin}${window.location.pathname}`;
  bridge.invoke(hostCommand.openLearningWindow, { sidecarUrl }).catch(() => undefined);
}

function placement(position: PanelPosition | null, active: boolean): CSSProperties {
  const width = active ? 800 : 600;
  if (!position) return { left: '50%', bottom: 80, transform: 'translateX(-50%)', width, maxWidth: '100%' };
  return { left: position.x, top: position.y, width, maxWidth: active ? '92%' : '90%' };
}

export default function LearnPanel({ visible }: LearnPanelProps) {
  const commentary = useRef<Commentary>({ buffers: new Map(), entries: [] });
  const [entries, setEntries] = useState<LearningEntry[]>([]);
  const [position, setPositionState] = useState<PanelPosition | null>(() => readStoredPosition(storage()));
  const latestPosition = useRef(position);
  const setPosition = (next: PanelPosition) => {
    latestPosition.current = next;
    setPositionState(next);
  };
  const panel = useRef<HTMLDivElement>(null);
  const grab = useRef<{ dx: number; dy: number } | null>(null);
  const learningWindow = useRef(inLearningWindow()).current;

  useEffect(() => {
    const apply = (next: LearningEntry[]) => {
      if (next === commentary.current.entries) return;
      commentary.current.entries = next;
      setEntries(next);
    };
    return useEventStreamStore.getState().onEvent((event) => {
      const runId = typeof event.runId === 'string' ? event.runId : null;
      if (runId === null) return;
      if (event.type === 'agent:stdout') apply(takeOutput(commentary.current, runId, typeof event.data === 'string' ? event.data : ''));
      else if (event.type === 'agent:complete') apply(takeCompletion(commentary.current, runId));
    });
  }, []);

  useEffect(() => {
    const move = (event: MouseEvent) => {
      if (!grab.current) return;
      setPosition(clampPosition(event.clientX - grab.current.dx, event.clientY - grab.current.dy, window.innerWidth, window.innerHeight));
    };
    const release = () => {
      if (!grab.current) return;
      grab.current = null;
      if (!latestPosition.current) return;
      try {
        storage()?.setItem(positionKey, JSON.stringify(latestPosition.current));
      } catch {
        // The panel stays where it was dragged for this page's life.
      }
    };
    window.addEventListener('mousemove', move);
    window.addEventListener('mouseup', release);
    return () => {
      window.removeEventListener('mousemove', move);
      window.removeEventListener('mouseup', release);
    };
  }, []);

  if (!visible) return null;

  const startDrag = (event: ReactMouseEvent) => {
    event.preventDefault();
    const box = panel.current?.getBoundingClientRect();
    grab.current = { dx: event.clientX - (box?.left ?? 0), dy: event.clientY - (box?.top ?? 0) };
  };

  const entry = entries[0];
  const header = (
    <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 8 }}>
      <div
        data-testid="learn-panel-drag-handle"
        onMouseDown={startDrag}
        style={{ flex: 1, height: 20, display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 4, cursor: 'grab', opacity: 0.6 }}
      >
        {[0, 1, 2, 3, 4].map((dot) => (
          <span key={dot} style={{ width: 3, height: 3, borderRadius: '50%', background: theme.textDim }} />
        ))}
      </div>
      {!learningWindow && (
        <button
          type="button"
          data-testid="learn-panel-popout-btn"
          title="Open in a separate, always-on-top window you can move anywhere on screen"
          onClick={popOut}
          style={{ fontSize: 9, fontFamily: theme.fontMono, textTransform: 'uppercase', padding: '2px 6px', borderRadius: 3, cursor: 'pointer', background: 'transparent', color: theme.textMuted, border: `1px solid ${theme.border}` }}
        >
          Pop out
        </button>
      )}
    </div>
  );

  const frame: CSSProperties = { position: 'fixed', zIndex: 100, boxSizing: 'border-box', borderRadius: 10, padding: '10px 18px 14px', ...placement(position, entry !== undefined) };

  if (!entry)
    return (
      <div
        ref={panel}
        data-testid="learn-panel"
        style={{ ...frame, background: 'rgba(10, 10, 15, 0.9)', backdropFilter: 'blur(16px)', border: `1px solid ${theme.border}`, textAlign: 'center', fontFamily: theme.fontMono, color: theme.textDim }}
      >
        {header}
        <div style={{ fontSize: 12 }}>LEARNING MODE ACTIVE -- waiting for agent activity. Start a mission or goal to observe agent decisions in real time.</div>
        <div style={{ fontSize: 10, opacity: 0.6, marginTop: 6 }}>Drag the dots to move · {modKeyLabel}+L to close</div>
      </div>
    );

  const dotColor = entry.status === 'building' ? theme.running : theme.success;
  return (
    <div
      ref={panel}
      data-testid="learn-panel-active"
      style={{
        ...frame,
        overflow: 'hidden',
        background: 'rgba(10, 10, 15, 0.85)',
        backdropFilter: 'blur(12px)',
        border: `1px solid ${theme.accent}30`,
        boxShadow: '0 20px 60px rgba(0, 0, 0, 0.6)',
        animation: 'subtitle-in 0.4s cubic-bezier(0.16, 1, 0.3, 1)',
      }}
    >
      <style>{panelKeyframes}</style>
      <div style={{ position: 'absolute', left: 0, right: 0, height: '20%', background: 'rgba(0,255,148,0.03)', animation: 'scanline 4s linear infinite', pointerEvents: 'none' }} />
      {header}
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, fontFamily: theme.fontMono, fontSize: 10, letterSpacing: '0.15em', color: theme.accent, marginBottom: 10 }}>
        <span data-testid="learn-panel-status-dot" style={{ width: 6, height: 6, borderRadius: '50%', background: dotColor, boxShadow: `0 0 8px ${dotColor}` }} />
        <span data-testid="learn-panel-status">AGENT_COMMENTARY // {entry.status.toUpperCase()}</span>
        <span style={{ marginLeft: 'auto', opacity: 0.5 }}>TASK_{entry.taskId.toUpperCase()}</span>
      </div>
      <div data-testid="learn-panel-main" style={{ textAlign: 'center', fontFamily: theme.fontSans, fontSize: 16, color: theme.text, textShadow: '0 2px 8px rgba(0, 0, 0, 0.6)' }}>
        {entry.whatBuilding ?? 'Analyzing project context and planning implementation...'}
      </div>
      {entry.approach !== null && (
        <div data-testid="learn-panel-approach" style={{ marginTop: 10, paddingTop: 8, borderTop: '1px solid rgba(255, 255, 255, 0.06)', textAlign: 'center', fontFamily: theme.fontMono, fontSize: 12, color: theme.textDim }}>
          <span style={{ color: theme.accent }}>&gt;</span> {entry.approach}
        </div>
      )}
    </div>
  );
}
