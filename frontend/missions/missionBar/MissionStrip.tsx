// The one-line stand-in for a minimised mission: its agent, request, tokens and time while it
// runs, and that it ended once it has; its button brings the bar back.
import { useEffect, useState } from 'react';
import { useActiveRun, useMissionStore } from '../../shell/missionStore';
import { theme } from '../../shell/theme';
import { AdapterBadge, formatElapsed, formatTokens } from './missionDisplay';

const tickMs = 1000;
const intentShown = 60;

export function MissionStrip() {
  const run = useActiveRun();
  const [elapsed, setElapsed] = useState(0);
  const [hovered, setHovered] = useState(false);
  const { phase, startedAt, minimized } = run;

  useEffect(() => {
    if (phase !== 'running') return;
    const timer = setInterval(() => {
      if (startedAt !== null) setElapsed(Date.now() - startedAt);
    }, tickMs);
    return () => clearInterval(timer);
  }, [phase, startedAt]);

  if (!minimized || phase === 'idle') return null;
  const runningForm = phase === 'running';
  const dotColor = runningForm ? theme.running : phase === 'complete' ? theme.success : theme.error;
  const text = runningForm
    ? run.intent.slice(0, intentShown)
    : phase === 'complete'
      ? 'Mission complete -- click to view'
      : 'Mission failed -- click to view';
  const valueStyle = { fontSize: 10, fontFamily: theme.fontMono, color: theme.textDim, whiteSpace: 'nowrap' } as const;

  return (
    <div
      data-testid="mission-strip"
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '6px 12px',
        borderTop: `1px solid ${theme.border}`,
        background: 'linear-gradient(to bottom, transparent, rgba(255,255,255,0.01))',
      }}
    >
      <span style={{ fontSize: 9, letterSpacing: 1, textTransform: 'uppercase', color: theme.textDim }}>Mission</span>
      <div
        style={{
          flex: 1,
          minWidth: 0,
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          padding: '4px 10px',
          borderRadius: 6,
          background: theme.surface,
          border: `1px solid ${theme.border}`,
        }}
      >
        <span
          data-testid="mission-strip-dot"
          data-color={dotColor}
          style={{
            width: 6,
            height: 6,
            flex: 'none',
            borderRadius: '50%',
            background: dotColor,
            ...(runningForm ? { boxShadow: `0 0 6px ${dotColor}`, animation: 'pulseGlow 2s ease-in-out infinite' } : {}),
          }}
        />
        <AdapterBadge adapter={run.adapter} />
        <span
          data-testid="mission-strip-text"
          style={{
            flex: 1,
            minWidth: 0,
            overflow: 'hidden',
            textOverflow: 'ellipsis',
            whiteSpace: 'nowrap',
            fontSize: 12,
            color: theme.textMuted,
          }}
        >
          {text}
        </span>
        {runningForm && (
          <>
            <span style={valueStyle}>{`${formatTokens(run.tokensIn + run.tokensOut)} tok`}</span>
            <span style={valueStyle}>{formatElapsed(elapsed)}</span>
          </>
        )}
      </div>
      <button
        type="button"
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
        onClick={() => useMissionStore.getState().restoreMission()}
        style={{
          background: 'none',
          color: theme.accent,
          border: `1px solid ${hovered ? theme.accent : theme.border}`,
          borderRadius: 6,
          padding: '3px 10px',
          fontSize: 11,
          cursor: 'pointer',
          transition: `border-color 150ms ${theme.easeDefault}`,
        }}
      >
        {runningForm ? 'Open' : 'View'}
      </button>
    </div>
  );
}
