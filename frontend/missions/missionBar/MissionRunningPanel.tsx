// The bar's body while a mission runs: agent, mode, tokens against the budget, time and cost,
// the request and the agent's live output, with Minimize and Stop.
import { useDeferredValue, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { MarkdownView } from '../../shell/ui/MarkdownView';
import { adapterColor } from '../../shell/displayHelpers';
import { useActiveRun, useMissionStore } from '../../shell/missionStore';
import { theme } from '../../shell/theme';
import { AdapterBadge, estimateCost, formatElapsed, formatTokens, ModeBadge } from './missionDisplay';
import { stopMission } from './stopMission';
import { activityPhrase, themeOfTheDay, waitingPhrase } from './waitingPhrases';

const tickMs = 1000;
const phraseMs = 3000;
const activityShownMs = 3000;
const unbudgetedScale = 20_000;
const followSlackPx = 80;

const keyframes = `
@keyframes progress-pulse { 0%, 100% { opacity: 1; } 50% { opacity: 0.6; } }
@keyframes cursor-blink { 0%, 50% { opacity: 1; } 50.01%, 100% { opacity: 0; } }
@keyframes text-fade { from { opacity: 0; } to { opacity: 1; } }
`;

const chipStyle = { fontSize: 11, fontFamily: theme.fontMono, color: theme.textDim, whiteSpace: 'nowrap' } as const;

export function MissionRunningPanel() {
  const run = useActiveRun();
  const [elapsed, setElapsed] = useState(0);
  const [phraseIndex, setPhraseIndex] = useState(0);
  const [dayTheme] = useState(themeOfTheDay);
  // The chunk list whose activity has had its time; a newer list shows its own again.
  const [activityShown, setActivityShown] = useState<string[] | null>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  const running = run.phase === 'running';
  const { startedAt, outputLines } = run;

  useEffect(() => {
    if (!running) return;
    const update = () => setElapsed(startedAt === null ? 0 : Date.now() - startedAt);
    update();
    const timer = setInterval(update, tickMs);
    return () => clearInterval(timer);
  }, [running, startedAt]);

  useEffect(() => {
    if (!running) return;
    const timer = setInterval(() => setPhraseIndex((index) => index + 1), phraseMs);
    return () => clearInterval(timer);
  }, [running]);

  // The newest chunk's activity stands beside the time for a moment after each chunk.
  useEffect(() => {
    const timer = setTimeout(() => setActivityShown(outputLines), activityShownMs);
    return () => clearTimeout(timer);
  }, [outputLines]);
  const newest = outputLines[outputLines.length - 1];
  const activity = activityShown === outputLines || newest === undefined ? null : activityPhrase(newest);

  // Chunks that come faster than the output can be drawn are drawn together: the Markdown render
  // runs behind the newest chunks and never holds up the next one.
  const shownLines = useDeferredValue(outputLines);
  const joined = useMemo(() => shownLines.join('\n'), [shownLines]);
  const output = useMemo(() => <MarkdownView content={joined} />, [joined]);

  // Follows the end of the output unless the user has scrolled up to read.
  useLayoutEffect(() => {
    const box = boxRef.current;
    if (!box || outputLines.length === 0) return;
    if (box.scrollHeight - (box.scrollTop + box.clientHeight) >= followSlackPx) return;
    const frame = requestAnimationFrame(() => {
      box.scrollTop = box.scrollHeight;
    });
    return () => cancelAnimationFrame(frame);
  }, [outputLines]);

  const total = run.tokensIn + run.tokensOut;
  const budget = run.tokenBudget;
  const color = adapterColor(run.adapter);
  const scale = budget > 0 ? budget : unbudgetedScale;
  const filled = Math.min((total / scale) * 100, 100);
  const nearBudget = budget > 0 && total >= budget * 0.8;

  return (
    <div data-testid="mission-running-panel" style={{ padding: 16 }}>
      <style>{keyframes}</style>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, flexWrap: 'wrap' }}>
        <AdapterBadge adapter={run.adapter} />
        <ModeBadge mode={run.mode} />
        <span
          data-testid="mission-token-chip"
          style={{
            ...chipStyle,
            color: nearBudget ? theme.warn : theme.textDim,
            animation: total > 0 ? 'progress-pulse 2s ease-in-out infinite' : undefined,
          }}
        >
          {budget > 0
            ? `${formatTokens(total)} / ${formatTokens(budget)} tokens`
            : `${formatTokens(total)} tokens`}
        </span>
        <span data-testid="mission-elapsed" style={chipStyle}>
          {formatElapsed(elapsed)}
        </span>
        {activity !== null && (
          <span data-testid="mission-activity" style={{ ...chipStyle, color: theme.textMuted }}>
            {activity}
          </span>
        )}
        {total > 0 && (
          <span style={{ ...chipStyle, color: theme.accent }}>{estimateCost(run.adapter, run.tokensIn, run.tokensOut)}</span>
        )}
        <span style={{ flex: 1 }} />
        <span
          style={{
            ...chipStyle,
            padding: '1px 6px',
            borderRadius: 4,
            ...(run.contextInherited ? { color: theme.accent, background: theme.accentDim } : {}),
          }}
        >
          {run.contextInherited ? 'Context' : 'No ctx'}
        </span>
        {run.sandboxWrite && <span style={{ ...chipStyle, color: theme.warn }}>RW</span>}
      </div>

      <div style={{ height: 2, background: theme.border, marginTop: 10, borderRadius: 1, overflow: 'hidden' }}>
        <div
          data-testid="mission-progress"
          style={{
            width: `${filled}%`,
            height: '100%',
            background: `linear-gradient(90deg, ${theme.accent}, ${color})`,
            transition: 'width 400ms',
            animation: 'progress-pulse 2s ease-in-out infinite',
          }}
        />
      </div>

      <div style={{ marginTop: 12, color: theme.text, fontSize: 13, whiteSpace: 'pre-wrap' }}>{run.intent}</div>

      <div
        ref={boxRef}
        data-testid="mission-output"
        style={{
          marginTop: 10,
          minHeight: 120,
          maxHeight: 340,
          overflowY: 'auto',
          padding: 12,
          borderRadius: 8,
          background: theme.bg,
          border: `1px solid ${theme.border}`,
        }}
      >
        {outputLines.length > 0 ? (
          <div style={{ animation: 'text-fade 0.15s ease-out' }}>
            {output}
            <span
              aria-hidden
              style={{
                display: 'inline-block',
                width: 8,
                height: 14,
                background: color,
                animation: 'cursor-blink 1s steps(1) infinite',
              }}
            />
          </div>
        ) : (
          <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
            <span
              style={{
                width: 6,
                height: 6,
                borderRadius: '50%',
                background: color,
                animation: 'pulse 1.5s ease-in-out infinite',
              }}
            />
            <span
              data-testid="mission-waiting"
              style={{ color: theme.textDim, fontSize: 12, animation: 'pulse 2s ease-in-out infinite' }}
            >
              {waitingPhrase(dayTheme, phraseIndex)}
            </span>
          </div>
        )}
      </div>

      <div style={{ display: 'flex', marginTop: 12 }}>
        <button
          type="button"
          aria-label="Minimize"
          title="Minimize -- mission continues in background"
          onClick={() => useMissionStore.getState().minimizeMission()}
          style={{
            background: 'none',
            border: `1px solid ${theme.border}`,
            color: theme.textMuted,
            borderRadius: 6,
            padding: '5px 12px',
            fontSize: 12,
            cursor: 'pointer',
          }}
        >
          Minimize
        </button>
        <span style={{ flex: 1 }} />
        <button
          type="button"
          onClick={() => {
            if (run.missionId) void stopMission(run.missionId);
          }}
          style={{
            background: 'none',
            border: `1px solid ${theme.error}40`,
            color: theme.error,
            borderRadius: 6,
            padding: '5px 12px',
            fontSize: 12,
            cursor: 'pointer',
          }}
        >
          Stop
        </button>
      </div>
    </div>
  );
}
