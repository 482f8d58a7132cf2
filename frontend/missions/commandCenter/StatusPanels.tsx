// The HUD panels that keep themselves current from the sidecar: goals, pool, security, performance.
// Each polls from mount to unmount; hidden, it is unmounted and starts afresh when shown again.
import { useEffect, useRef, useState } from 'react';
import { adapterColor, adapterDisplayName } from '../../shell/displayHelpers';
import { navigateEvent } from '../../shell/pageEvents';
import type { PoolStatus } from '../../shell/records/serverRecords';
import { useRunStore } from '../../shell/runStore';
import { theme } from '../../shell/theme';
import { fetchPoolStatus } from '../floor/floorRequests';
import { formatCount } from './commandCenterModel';
import { fetchGoalDetail, fetchGoals, fetchPerformance, fetchScans, type GoalDetail, pollIntervals } from './commandCenterRequests';
import { ellipsis, HudButton, HudPanel, HudStat, PanelHeader, StatusDot, UsageBar } from './HudParts';
import {
  type GoalLine,
  goalMarkColor,
  isSpecDone,
  type PerformanceRow,
  performanceTotals,
  poolView,
  rateColor,
  type ScanLine,
  securityLevel,
  severityColor,
  spacedUpper,
  usageBar,
} from './panelModel';

/** Asks at once and then every `intervalMs` until unmount; answers after unmount are dropped. */
function usePoll<T>(request: () => Promise<T>, intervalMs: number, apply: (answer: T) => void): void {
  const latest = useRef(apply);
  latest.current = apply;
  useEffect(() => {
    let mounted = true;
    const ask = () => {
      void request().then((answer) => {
        if (mounted) latest.current(answer);
      });
    };
    ask();
    const timer = setInterval(ask, intervalMs);
    return () => {
      mounted = false;
      clearInterval(timer);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a panel's request and interval never change
  }, []);
}

const rule = { borderTop: '1px solid rgba(255,255,255,0.04)', paddingTop: 6, marginTop: 8 };
const emptyText = { textAlign: 'center' as const, color: theme.textDim, padding: 8 };
const sectionTitle = { fontSize: 9, color: theme.textDim, letterSpacing: '0.08em', marginBottom: 5 };

function GoalRow({ goal, expanded, detail, onToggle }: { goal: GoalLine; expanded: boolean; detail: GoalDetail | null; onToggle: () => void }) {
  const mark = goalMarkColor(goal.status);
  const progressColor = goal.progress >= 100 ? theme.success : theme.accent;
  const specs = detail?.specs ?? [];
  const done = specs.filter((spec) => isSpecDone(spec.status)).length;
  return (
    <div
      data-testid="goal-row"
      style={{
        padding: 5,
        borderRadius: 4,
        background: expanded ? 'rgba(255,255,255,0.02)' : 'transparent',
        border: `1px solid ${expanded ? `${theme.accent}20` : 'transparent'}`,
      }}
    >
      <button
        type="button"
        onClick={onToggle}
        aria-expanded={expanded}
        style={{ display: 'flex', alignItems: 'center', gap: 6, width: '100%', padding: 0, background: 'none', border: 'none', cursor: 'pointer', color: theme.text, fontFamily: theme.fontMono, fontSize: 10, textAlign: 'left' }}
      >
        <span style={{ width: 6, height: 6, flexShrink: 0, background: mark, boxShadow: `0 0 4px ${mark}60` }} />
        <span style={{ ...ellipsis, flex: 1 }}>{goal.title}</span>
        <span style={{ color: progressColor, fontVariantNumeric: 'tabular-nums' }}>{Math.trunc(goal.progress)}%</span>
      </button>
      <div style={{ height: 2, background: 'rgba(255,255,255,0.05)', marginTop: 4 }}>
        <div style={{ height: '100%', width: `${Math.max(0, Math.min(goal.progress, 100))}%`, background: progressColor, transition: 'width 0.3s' }} />
      </div>
      {expanded && detail ? (
        <div style={{ display: 'flex', flexDirection: 'column', gap: 4, marginTop: 6 }}>
          {detail.description ? <div style={{ fontSize: 9, color: theme.textMuted, maxHeight: 40, overflow: 'hidden' }}>{detail.description}</div> : null}
          {specs.length > 0 ? (
            <div style={{ display: 'flex', flexDirection: 'column', gap: 3 }}>
              <span style={{ fontSize: 9, color: theme.textDim }}>
                SPECS ({done}/{specs.length})
              </span>
              {specs.slice(0, 5).map((spec) => {
                const specDone = isSpecDone(spec.status);
                return (
                  <div key={spec.id} style={{ display: 'flex', alignItems: 'center', gap: 5, fontSize: 9 }}>
                    <span style={{ width: 5, height: 5, flexShrink: 0, background: specDone ? theme.success : theme.textDim }} />
                    <span style={{ ...ellipsis, flex: 1, color: specDone ? theme.textMuted : theme.text }}>{spec.title}</span>
                    <span style={{ fontSize: 8, color: theme.textDim }}>{spacedUpper(spec.agent_role)}</span>
                  </div>
                );
              })}
              {specs.length > 5 ? <span style={{ fontSize: 9, color: theme.textDim }}>+{specs.length - 5} more</span> : null}
            </div>
          ) : null}
          <div>
            <HudButton
              label="OPEN DETAIL"
              variant="accent"
              small
              onClick={() => window.dispatchEvent(new CustomEvent(navigateEvent, { detail: `goal:${goal.id}` }))}
            />
          </div>
        </div>
      ) : null}
    </div>
  );
}

export function GoalsPanel() {
  const [goals, setGoals] = useState<GoalLine[]>([]);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [detail, setDetail] = useState<{ goalId: string; detail: GoalDetail } | null>(null);
  const expandedNow = useRef<string | null>(null);
  usePoll(fetchGoals, pollIntervals.goals, (answer) => {
    if (answer) setGoals(answer);
  });
  const toggle = (goalId: string) => {
    const next = expanded === goalId ? null : goalId;
    expandedNow.current = next;
    setExpanded(next);
    setDetail(null);
    if (next === null) return;
    void fetchGoalDetail(next).then((answer) => {
      // A detail that arrives for a goal no longer expanded is dropped.
      if (answer && expandedNow.current === next) setDetail({ goalId: next, detail: answer });
    });
  };
  useEffect(
    () => () => {
      expandedNow.current = null;
    },
    [],
  );
  const busy = goals.some((goal) => goal.status === 'running' || goal.status === 'decomposing');
  return (
    <HudPanel testId="hud-goals" style={{ maxHeight: 320, display: 'flex', flexDirection: 'column' }}>
      <PanelHeader title="Goals" badge={goals.length > 0 ? String(goals.length) : null} badgeColor={busy ? theme.accent : theme.textMuted} />
      <div style={{ overflowY: 'auto', minHeight: 0 }}>
        {goals.length === 0 ? <div style={emptyText}>No active goals</div> : null}
        {goals.map((goal) => (
          <GoalRow
            key={goal.id}
            goal={goal}
            expanded={expanded === goal.id}
            detail={detail?.goalId === goal.id ? detail.detail : null}
            onToggle={() => toggle(goal.id)}
          />
        ))}
      </div>
    </HudPanel>
  );
}

export function PoolPanel() {
  const [pool, setPool] = useState<PoolStatus | null>(null);
  usePoll(fetchPoolStatus, pollIntervals.pool, (answer) => {
    if (answer) setPool(answer);
  });
  const view = poolView(pool);
  return (
    <HudPanel testId="hud-pool">
      <PanelHeader title="Pool" badge={view.queued > 0 ? `${view.queued} queued` : null} badgeColor={theme.warn} />
      <div style={{ display: 'flex', marginBottom: 8 }}>
        <HudStat label="ACTIVE" value={view.active} color={view.active > 0 ? theme.accent : theme.textDim} />
        <HudStat label="QUEUED" value={view.queued} color={view.queued > 0 ? theme.warn : theme.textDim} />
        <HudStat label="CAPACITY" value={view.capacity} color={theme.textMuted} />
      </div>
      <UsageBar bar={usageBar('TOTAL SLOTS', view.active, view.capacity)} color={theme.accent} />
      {view.adapters.length > 0 ? (
        <div style={{ ...rule, display: 'flex', flexDirection: 'column', gap: 5 }}>
          <span style={sectionTitle}>BY ADAPTER</span>
          {view.adapters.map((entry) => (
            <UsageBar
              key={entry.adapter}
              bar={usageBar(adapterDisplayName(entry.adapter).toUpperCase(), entry.used, entry.limit)}
              color={adapterColor(entry.adapter)}
            />
          ))}
        </div>
      ) : null}
    </HudPanel>
  );
}

export function SecurityPanel() {
  const [scans, setScans] = useState<ScanLine[]>([]);
  const [loading, setLoading] = useState(true);
  usePoll(fetchScans, pollIntervals.security, (answer) => {
    setLoading(false);
    if (answer) setScans(answer);
  });
  const level = securityLevel(scans);
  return (
    <HudPanel testId="hud-security">
      <PanelHeader title="Security" badge={level.badge} badgeColor={level.color} />
      <div
        data-testid="security-level"
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          padding: '6px 8px',
          marginBottom: 8,
          borderRadius: 4,
          background: `${level.color}08`,
          border: `1px solid ${level.color}20`,
        }}
      >
        <StatusDot color={level.color} pulse={level.fail > 0} />
        <span style={{ fontSize: 10, fontWeight: 700, letterSpacing: '0.1em', color: level.color }}>{level.word}</span>
      </div>
      <div style={{ display: 'flex' }}>
        <HudStat label="PASS" value={level.pass} color={theme.success} />
        <HudStat label="WARN" value={level.warn} color={level.warn > 0 ? theme.warn : theme.textDim} />
        <HudStat label="FAIL" value={level.fail} color={level.fail > 0 ? theme.error : theme.textDim} />
      </div>
      {loading ? null : scans.length > 0 ? (
        <div style={{ ...rule, maxHeight: 120, overflowY: 'auto' }}>
          <div style={sectionTitle}>RECENT SCANS</div>
          {scans.slice(0, 5).map((scan) => (
            <div key={scan.id} data-testid="scan-line" style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 9, padding: '2px 0' }}>
              <StatusDot color={severityColor(scan.severity)} />
              <span style={{ ...ellipsis, flex: 1, color: theme.textMuted }}>{scan.title}</span>
              {scan.findings > 0 ? <span style={{ color: severityColor(scan.severity) }}>{scan.findings}</span> : null}
            </div>
          ))}
        </div>
      ) : (
        <div style={{ ...emptyText, ...rule }}>No recent security scans</div>
      )}
    </HudPanel>
  );
}

export function PerformancePanel() {
  const [rows, setRows] = useState<PerformanceRow[]>([]);
  const runs = useRunStore((state) => state.runs);
  usePoll(fetchPerformance, pollIntervals.performance, (answer) => {
    if (answer) setRows(answer);
  });
  const totals = performanceTotals(rows, runs);
  return (
    <HudPanel testId="hud-performance">
      <PanelHeader title="Performance" />
      <div style={{ display: 'flex' }}>
        <HudStat label="TOKENS IN" value={formatCount(totals.tokensIn)} color={theme.text} />
        <HudStat label="TOKENS OUT" value={formatCount(totals.tokensOut)} color={theme.text} />
        <HudStat label="SUCCESS" value={`${Math.trunc(totals.success)}%`} color={rateColor(totals.success)} />
      </div>
      {rows.length > 0 ? (
        <div style={{ ...rule, display: 'flex', flexDirection: 'column', gap: 5 }}>
          <span style={sectionTitle}>BY ADAPTER</span>
          {rows.slice(0, 5).map((row) => {
            const color = adapterColor(row.adapter);
            const tone = rateColor(row.rate);
            return (
              <div key={row.adapter} data-testid="performance-row" style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
                <span style={{ minWidth: 48, textAlign: 'center', fontSize: 8, fontWeight: 700, color, background: `${color}18`, borderRadius: 3, padding: '1px 4px' }}>
                  {adapterDisplayName(row.adapter).toUpperCase()}
                </span>
                <span style={{ fontSize: 9, color: theme.textMuted, fontVariantNumeric: 'tabular-nums' }}>
                  {row.completed}/{row.total}
                </span>
                <div style={{ flex: 1, height: 3, background: 'rgba(255,255,255,0.05)', borderRadius: 2, overflow: 'hidden' }}>
                  <div style={{ height: '100%', width: `${row.rate}%`, background: tone }} />
                </div>
                <span style={{ fontSize: 9, color: tone, minWidth: 28, textAlign: 'right' }}>{Math.trunc(row.rate)}%</span>
              </div>
            );
          })}
        </div>
      ) : (
        <div style={{ ...emptyText, ...rule }}>No performance data yet</div>
      )}
    </HudPanel>
  );
}
