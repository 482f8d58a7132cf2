import { type CSSProperties, type KeyboardEvent, useEffect, useState } from 'react';
import { GitBranchChip } from '../goals/GitBranchChip';
import { useAccountStore } from './accountStore';
import { useEventStreamStore } from './eventStream';
import { type MissionTab, useMissionStore } from './missionStore';
import { configChangedEvent, navigateEvent, sidecarRestartEvent } from './pageEvents';
import { asRecord } from './records/fields';
import { type AdapterUsage, type PoolStatus, readAdapterUsage } from './records/serverRecords';
import { useReviewStore } from './reviewStore';
import { useRunStore } from './runStore';
import {
  adapterShortLabel,
  formatTimeToBuild,
  formatTokenCount,
  formatTokenTotal,
  restartNoticeMs,
} from './statusRailFormat';
import { AutoIcon, LockIcon, ManualIcon } from './statusRailIcons';
import { repeatedRequest } from './statusRailRequests';
import { theme } from './theme';
import { useUIStore } from './uiStore';

export const corePollMs = 10_000;
export const darkCodePollMs = 30_000;
export const usagePollMs = 15_000;
export const usageRotationMs = 5000;
export const escalationNoticeMs = 5000;

const defaultPoolSize = 5;
const escalationPrefix = 'Auto-escalated to ';
const cloudPrefix = 'cloud:';

/** The fields of the last pool answer the rail reads; a field the answer lacked stays unset. */
type HeldPool = Partial<Pick<PoolStatus, 'active' | 'maxConcurrent'>>;

interface RestartNotice {
  attempt: number;
  backoffMs: number;
}

const tint = (color: string, alpha = '15') => `${color}${alpha}`;

const styles = {
  rail: {
    height: 32,
    flexShrink: 0,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'space-between',
    gap: 12,
    padding: '0 12px',
    boxSizing: 'border-box',
    borderTop: `1px solid ${theme.border}`,
    background: theme.surface,
    fontFamily: theme.fontMono,
    fontSize: 11,
    color: theme.textMuted,
    whiteSpace: 'nowrap',
    overflow: 'hidden',
  },
  primary: { display: 'flex', alignItems: 'center', gap: 12, minWidth: 0 },
  secondary: { display: 'flex', alignItems: 'center', gap: 10, flexShrink: 0 },
  pill: { padding: '1px 7px', borderRadius: 999, fontSize: 10, fontWeight: 600, lineHeight: '16px' },
  usage: {
    display: 'flex',
    alignItems: 'center',
    gap: 6,
    flexShrink: 0,
    fontSize: 9,
    fontWeight: 600,
    letterSpacing: '0.04em',
    color: theme.textDim,
  },
  limitedBadge: { padding: '1px 6px', borderRadius: 999, color: theme.warn, background: tint(theme.warn, '12') },
  usageEntry: { display: 'flex', alignItems: 'center', gap: 4 },
  cycle: { fontSize: 8, opacity: 0.5, userSelect: 'none' },
  smallLabel: { fontSize: 9, fontWeight: 600, letterSpacing: '0.04em' },
  iconChip: { display: 'flex', alignItems: 'center', gap: 4 },
} satisfies Record<string, CSSProperties>;

function pill(color: string, background?: string): CSSProperties {
  return background ? { ...styles.pill, color, background } : { ...styles.pill, color };
}

/**
 * The props that make a chip with `style` a control, by pointer and by keyboard. The rail is
 * shorter than the touch-sized minimum that narrow windows give controls, so its chips keep
 * their own size there.
 */
function pressable(onPress: () => void, style: CSSProperties) {
  return {
    role: 'button',
    tabIndex: 0,
    style: { ...style, cursor: 'pointer', minWidth: 0, minHeight: 0 },
    onClick: onPress,
    onKeyDown: (event: KeyboardEvent) => {
      if (event.key !== 'Enter' && event.key !== ' ') return;
      event.preventDefault();
      onPress();
    },
  };
}

function navigateTo(view: string) {
  window.dispatchEvent(new CustomEvent(navigateEvent, { detail: view }));
}

const numberOf = (value: unknown): number | undefined => (typeof value === 'number' ? value : undefined);

function heldPool(answer: unknown): HeldPool {
  const record = asRecord(answer) ?? {};
  const held: HeldPool = {};
  const active = numberOf(record.active);
  const maxConcurrent = numberOf(record.maxConcurrent);
  if (active !== undefined) held.active = active;
  if (maxConcurrent !== undefined) held.maxConcurrent = maxConcurrent;
  return held;
}

/** The pool, build-time and plans polls, and browser access from the settings. */
function useSidecarPolls() {
  const [pool, setPool] = useState<HeldPool | null>(null);
  const [remainingMs, setRemainingMs] = useState<number | null>(null);
  const [activePlans, setActivePlans] = useState(0);
  const [browserAccess, setBrowserAccess] = useState(false);

  useEffect(() => {
    let mounted = true;
    const live = () => mounted;
    const core = [
      repeatedRequest('/api/pool/status', live, (answer) => {
        if (answer.kind === 'json') setPool(heldPool(answer.data));
      }),
      repeatedRequest('/api/pool/ttb', live, (answer) => {
        if (answer.kind === 'json') setRemainingMs(numberOf(asRecord(answer.data)?.totalRemainingMs) ?? null);
      }),
      repeatedRequest(`/api/plans?${new URLSearchParams({ status: 'active', limit: '1' })}`, live, (answer) => {
        if (answer.kind === 'json') setActivePlans(numberOf(asRecord(answer.data)?.total) ?? 0);
      }),
    ];
    const askConfig = repeatedRequest('/api/config', live, (answer) => {
      if (answer.kind === 'json') setBrowserAccess(Boolean(asRecord(answer.data)?.browserAccess));
    });

    window.addEventListener(configChangedEvent, askConfig);
    for (const ask of core) ask();
    askConfig();
    const timer = setInterval(() => {
      for (const ask of core) ask();
    }, corePollMs);
    return () => {
      mounted = false;
      clearInterval(timer);
      window.removeEventListener(configChangedEvent, askConfig);
    };
  }, []);

  return { pool, remainingMs, activePlans, browserAccess };
}

const darkCodeEventSettleMs = 500;

/** Live events after which a project's unreviewed share may differ. */
function changesDarkCode(type: string): boolean {
  return type.startsWith('goal:') || type.startsWith('task:') || type === 'agent:complete';
}

/**
 * The active project's share of unreviewed agent-written lines. The last ratio stays on screen
 * until the next project's answer; answers for a project no longer active are dropped.
 */
function useDarkCodeRatio(projectId: string | null): number | null {
  const [ratio, setRatio] = useState<number | null>(null);

  useEffect(() => {
    if (!projectId) return;
    let current = true;
    const ask = repeatedRequest(
      `/api/dark-code/ratio?${new URLSearchParams({ projectId })}`,
      () => current,
      (answer) => {
        // Any answer without a numeric ratio hides the chip; only no answer at all keeps it.
        const value = answer.kind === 'json' ? numberOf(asRecord(answer.data)?.ratio) : undefined;
        setRatio(value ?? null);
      },
    );
    ask();
    const timer = setInterval(ask, darkCodePollMs);
    // Approvals, applied workspaces and finished runs change the share at once; a burst of such
    // events asks once, after it has settled.
    let settling: ReturnType<typeof setTimeout> | undefined;
    const stopListening = useEventStreamStore.getState().onEvent((event) => {
      if (!changesDarkCode(event.type)) return;
      clearTimeout(settling);
      settling = setTimeout(ask, darkCodeEventSettleMs);
    });
    return () => {
      current = false;
      clearInterval(timer);
      clearTimeout(settling);
      stopListening();
    };
  }, [projectId]);

  return ratio;
}

/** The latest automatic model escalation from the live stream, for five seconds. */
function useEscalationNotice(): string | null {
  const [notice, setNotice] = useState<string | null>(null);

  useEffect(() => {
    let clear: ReturnType<typeof setTimeout> | undefined;
    const stopListening = useEventStreamStore.getState().onEvent((event) => {
      const message = event.message;
      if (event.type !== 'error' || typeof message !== 'string' || !message.startsWith(escalationPrefix)) return;
      setNotice(message);
      clearTimeout(clear);
      clear = setTimeout(() => setNotice(null), escalationNoticeMs);
    });
    return () => {
      stopListening();
      clearTimeout(clear);
    };
  }, []);

  return notice;
}

/** The host's latest sidecar restart, for its back-off and two seconds, at least five seconds. */
function useRestartNotice(): RestartNotice | null {
  const [notice, setNotice] = useState<RestartNotice | null>(null);

  useEffect(() => {
    let clear: ReturnType<typeof setTimeout> | undefined;
    const onRestart = (event: Event) => {
      const detail = asRecord((event as CustomEvent<unknown>).detail);
      const attempt = numberOf(detail?.attempt);
      if (attempt === undefined) return;
      const backoffMs = numberOf(detail?.backoffMs) ?? 0;
      setNotice({ attempt, backoffMs });
      // Each restart shows for its own full time: an earlier restart's timer must not hide it.
      clearTimeout(clear);
      clear = setTimeout(() => setNotice(null), restartNoticeMs(backoffMs));
    };
    window.addEventListener(sidecarRestartEvent, onRestart);
    return () => {
      window.removeEventListener(sidecarRestartEvent, onRestart);
      clearTimeout(clear);
    };
  }, []);

  return notice;
}

interface MissionIndicator {
  text: string;
  color: string;
}

function missionIndicator(tabs: MissionTab[], activeTabId: string | null): MissionIndicator | null {
  const minimisedRunning = tabs.filter((tab) => tab.run.phase === 'running' && tab.run.minimized).length;
  const active = tabs.find((tab) => tab.id === activeTabId)?.run;
  const phase = active?.phase ?? 'idle';
  const minimized = active?.minimized ?? false;
  if (minimisedRunning > 1) return { text: `${minimisedRunning} missions running`, color: theme.running };
  if (minimisedRunning === 1 && minimized && phase === 'running') {
    return { text: 'Mission running...', color: theme.running };
  }
  if (minimisedRunning === 0 && minimized && phase === 'complete') return { text: 'Mission complete', color: theme.success };
  if (minimisedRunning === 0 && minimized && phase === 'error') return { text: 'Mission failed', color: theme.error };
  return null;
}

function darkCodeColors(ratio: number): [string, string | undefined] {
  if (ratio > 0.7) return [theme.error, tint(theme.error)];
  if (ratio > 0.4) return [theme.warn, tint(theme.warn)];
  return [theme.textDim, undefined];
}

/** The strip along the bottom of the frame's main column. */
export function StatusRail() {
  const { pool, remainingMs, activePlans, browserAccess } = useSidecarPolls();
  const activeProjectId = useUIStore((state) => state.activeProjectId);
  const darkCodeRatio = useDarkCodeRatio(activeProjectId);
  const escalation = useEscalationNotice();
  const restart = useRestartNotice();

  const runs = useRunStore((state) => state.runs);
  const reviewCount = useReviewStore((state) => state.queue.length);
  const account = useAccountStore((state) => state.account);
  const teamCount = useReviewStore((state) => state.myPendingCount(account));
  const openWorkspace = useReviewStore((state) => state.openWorkspace);
  const tabs = useMissionStore((state) => state.tabs);
  const activeTabId = useMissionStore((state) => state.activeTabId);
  const restoreMission = useMissionStore((state) => state.restoreMission);

  const runningRuns = runs.filter((run) => run.status === 'running').length;
  const activeAgents = pool?.active ?? runningRuns;
  const poolSize = pool?.maxConcurrent ?? defaultPoolSize;
  const tokenTotal = runs.reduce((sum, run) => sum + run.tokensIn + run.tokensOut, 0);
  const failedRuns = runs.filter((run) => run.status === 'failed' || run.status === 'verify_failed').length;
  const indicator = missionIndicator(tabs, activeTabId);

  return (
    <div className="kestrune-status-rail" style={styles.rail} data-testid="status-rail">
      <div className="status-rail-primary" style={styles.primary}>
        <span style={activeAgents > 0 ? pill(theme.running, tint(theme.running)) : pill(theme.textDim)}>
          {activeAgents}/{poolSize}
        </span>
        {reviewCount > 0 ? (
          <span {...pressable(openWorkspace, pill(theme.warn, tint(theme.warn)))}>
            {reviewCount} reviews
          </span>
        ) : (
          <span style={pill(theme.textDim)}>{reviewCount} reviews</span>
        )}
        {teamCount > 0 ? (
          <span
            title={`${teamCount} team review${teamCount === 1 ? '' : 's'} assigned to you`}
            {...pressable(openWorkspace, pill(theme.accent, tint(theme.accent)))}
          >
            {teamCount} team
          </span>
        ) : null}
        <span style={pill(theme.textMuted)}>{formatTokenTotal(tokenTotal)} tok</span>
        <span style={failedRuns > 0 ? pill(theme.error, tint(theme.error)) : pill(theme.textDim)}>
          {failedRuns} err
        </span>
        {darkCodeRatio !== null ? (
          <DarkCodeChip ratio={darkCodeRatio} />
        ) : null}
        {activePlans > 0 ? (
          <span title="Active plans -- click to view" {...pressable(() => navigateTo('plans'), { color: theme.accent })}>
            {activePlans} {activePlans === 1 ? 'plan' : 'plans'}
          </span>
        ) : null}
        {escalation !== null ? (
          <span style={{ color: theme.warn, fontWeight: 600, animation: 'fadeIn 0.2s ease-in' }}>{escalation}</span>
        ) : null}
        {restart !== null ? (
          <span
            style={{
              ...pill(theme.warn, tint(theme.warn)),
              border: `1px solid ${tint(theme.warn, '40')}`,
              animation: 'fadeIn 0.2s ease-in',
            }}
            title={`Reconnecting to agent server (attempt ${restart.attempt})`}
            data-testid="sidecar-restart-indicator"
          >
            Reconnecting ({restart.attempt})
          </span>
        ) : null}
        {remainingMs !== null && remainingMs > 0 && activeAgents > 0 ? (
          <span
            style={{ color: theme.accent, cursor: 'help' }}
            title="Time To Build -- estimated time remaining for all active goals"
          >
            TTB {formatTimeToBuild(remainingMs)}
          </span>
        ) : null}
        {indicator !== null ? (
          <span {...pressable(restoreMission, { color: indicator.color })}>
            {indicator.text}
          </span>
        ) : null}
      </div>
      <CliUsageChip />
      <div className="status-rail-secondary" style={styles.secondary}>
        <AutoModelChip />
        {browserAccess ? (
          <span
            style={{ ...styles.iconChip, color: theme.success, cursor: 'help' }}
            title="Browser access enabled -- HTTPS server running on port 7843"
          >
            <LockIcon color={theme.success} size={11} />
            <span style={styles.smallLabel}>HTTPS</span>
          </span>
        ) : null}
        <GitBranchChip />
      </div>
    </div>
  );
}

function DarkCodeChip({ ratio }: { ratio: number }) {
  const percent = Math.round(ratio * 100);
  const [color, background] = darkCodeColors(ratio);
  return (
    <span
      title={`Dark Code: ${percent}% of agent-generated lines are unreviewed`}
      {...pressable(() => navigateTo('ledger'), pill(color, background))}
    >
      DC {percent}%
    </span>
  );
}

function limitedBadge(entries: AdapterUsage[]): { text: string; title: string } | null {
  const limited = entries.filter((entry) => entry.rateLimited).map((entry) => entry.adapter);
  if (limited.length === 0) return null;
  const free = entries.filter((entry) => !entry.rateLimited).map((entry) => entry.adapter);
  if (free.length === 0) return { text: 'ALL LIMITED', title: 'All CLIs at limit. Cloud models available.' };
  return { text: `${limited.length} LIMITED`, title: `${limited.join(', ')} at limit. Using ${free.join(', ')}.` };
}

/** Token use and rate limits of the local agent tools, one adapter at a time. */
export function CliUsageChip() {
  const [entries, setEntries] = useState<AdapterUsage[]>([]);
  const [index, setIndex] = useState(0);

  useEffect(() => {
    let mounted = true;
    const ask = repeatedRequest(
      '/api/adapters/usage',
      () => mounted,
      (answer) => {
        const adapters = answer.kind === 'json' ? asRecord(answer.data)?.adapters : undefined;
        if (!Array.isArray(adapters) || adapters.length === 0) return;
        setEntries(
          adapters
            .map(readAdapterUsage)
            .filter((entry): entry is AdapterUsage => entry !== null && !entry.adapter.startsWith(cloudPrefix)),
        );
      },
    );
    ask();
    const timer = setInterval(ask, usagePollMs);
    return () => {
      mounted = false;
      clearInterval(timer);
    };
  }, []);

  const count = entries.length;
  useEffect(() => {
    if (count < 2) return;
    const timer = setInterval(() => setIndex((at) => (at + 1) % count), usageRotationMs);
    return () => clearInterval(timer);
  }, [count]);

  const current = entries[index % count];
  if (!current) return null;
  const cycles = count >= 2;
  const advance = () => setIndex((at) => (at + 1) % count);
  const badge = limitedBadge(entries);
  const tokens = formatTokenCount(current.totalTokens);
  const entryTitle = `${current.adapter}: ${tokens} tokens, ${current.runs} runs${current.rateLimited ? ' (rate limited)' : ''}`;

  return (
    <div className="cli-usage-tracker" style={styles.usage} data-testid="cli-usage-chip">
      {badge ? (
        <span style={styles.limitedBadge} title={badge.title}>
          {badge.text}
        </span>
      ) : null}
      <span title={entryTitle} {...(cycles ? pressable(advance, styles.usageEntry) : { style: styles.usageEntry })}>
        <span style={{ fontWeight: 700, color: current.rateLimited ? theme.error : theme.textMuted }}>
          {adapterShortLabel(current.adapter)}
        </span>
        <span>{tokens}</span>
        <span style={{ opacity: 0.6 }}>({current.runs})</span>
      </span>
      {cycles ? (
        <span title="Cycle through adapters" {...pressable(advance, styles.cycle)}>
          ▶
        </span>
      ) : null}
    </div>
  );
}

/** Whether the active mission tab lets the sidecar choose its model; a click switches it. */
export function AutoModelChip() {
  const auto = useMissionStore((state) => state.tabs.find((tab) => tab.id === state.activeTabId)?.run.autoModel !== false);
  const setAutoModel = useMissionStore((state) => state.setAutoModel);
  const color = auto ? theme.running : theme.textDim;
  return (
    <span
      title={
        auto ? 'Auto Model ON -- click to switch to manual selection' : 'Manual Mode -- click to enable auto model selection'
      }
      {...pressable(() => setAutoModel(!auto), { ...styles.iconChip, color })}
    >
      {auto ? <AutoIcon color={color} size={11} /> : <ManualIcon color={color} size={11} />}
      <span style={styles.smallLabel}>{auto ? 'AUTO' : 'MAN'}</span>
    </span>
  );
}
