// The sessions view's left column: tabs, search, chips, detected agents, sorting, the rows and the footer.
import type { CSSProperties, ReactNode } from 'react';
import { adapterColor } from '../../shell/displayHelpers';
import { theme } from '../../shell/theme';
import { actionButton, CloudModelBadge, GitBranchChip, LiveBadge, SessionStatusBadge } from './SessionDisplay';
import { formatRunDuration, formatSessionAgo, formatTokenCount } from './sessionFormat';
import {
  type AdapterHealth,
  type DiscoveredSession,
  type SessionActions,
  type SessionRun,
  type SessionsTab,
  type SortField,
  type SortOrder,
  chipKeys,
  lastSegment,
  nextSort,
  runCounts,
  sessionCounts,
  versionText,
} from './sessionRules';


const detectableAgents = new Set(['claude', 'gemini', 'codex']);

const dim: CSSProperties = { fontSize: 11, color: theme.textDim, fontFamily: theme.fontMono };

export function SortButton({
  field,
  label,
  current,
  onSort,
}: {
  field: SortField;
  label: string;
  current: { field: SortField; order: SortOrder };
  onSort: (next: { field: SortField; order: SortOrder }) => void;
}) {
  const active = current.field === field;
  return (
    <button
      type="button"
      data-testid={`sort-${field}`}
      onClick={() => onSort(nextSort(current, field))}
      style={{
        fontSize: 10,
        fontFamily: theme.fontMono,
        padding: '2px 7px',
        borderRadius: 4,
        cursor: 'pointer',
        color: active ? theme.text : theme.textDim,
        background: active ? theme.surfaceHover : 'transparent',
        border: `1px solid ${active ? theme.borderHover : theme.border}`,
      }}
    >
      {active ? `${label} ${current.order === 'desc' ? 'v' : '^'}` : label}
    </button>
  );
}

function chipColor(key: string): string {
  if (key === 'all') return theme.textMuted;
  if (key === 'cloud') return theme.accent;
  return adapterColor(key);
}

function FilterChip({ name, count, selected, onSelect }: { name: string; count: number; selected: boolean; onSelect: () => void }) {
  const color = chipColor(name);
  return (
    <button
      type="button"
      data-testid={`session-chip-${name}`}
      onClick={onSelect}
      style={{
        display: 'inline-flex',
        alignItems: 'center',
        gap: 5,
        fontSize: 11,
        fontFamily: theme.fontMono,
        padding: '2px 8px',
        borderRadius: 10,
        cursor: 'pointer',
        color,
        fontWeight: selected ? 700 : 400,
        background: selected ? theme.surfaceHover : 'transparent',
        border: `1px solid ${selected ? theme.borderHover : 'transparent'}`,
      }}
    >
      {name.toLowerCase()}
      {count > 0 && (
        <span
          data-testid="session-chip-count"
          style={{
            fontSize: 9,
            padding: '0 4px',
            borderRadius: 6,
            color: selected ? color : theme.textDim,
            background: selected ? (name === 'all' ? theme.border : `${color}30`) : theme.border,
          }}
        >
          {count}
        </span>
      )}
    </button>
  );
}

function rowStyle(selected: boolean, adapter: string): CSSProperties {
  return {
    padding: '8px 12px',
    cursor: 'pointer',
    borderBottom: `1px solid ${theme.border}`,
    borderLeft: `2px solid ${selected ? adapterColor(adapter) : 'transparent'}`,
    background: selected ? theme.surfaceHover : 'transparent',
  };
}

const twoLines: CSSProperties = { fontSize: 12, color: theme.text, margin: '3px 0', display: '-webkit-box', WebkitLineClamp: 2, WebkitBoxOrient: 'vertical', overflow: 'hidden' };

function capitalised(word: string): string {
  return word.charAt(0).toUpperCase() + word.slice(1);
}

function RunRow({ run, selected, followed, onSelect }: { run: SessionRun; selected: boolean; followed: boolean; onSelect: () => void }) {
  return (
    <div data-testid="session-run-row" data-id={run.id} onClick={onSelect} style={rowStyle(selected, run.adapter)}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
        <span style={{ fontSize: 11, fontWeight: 700, color: adapterColor(run.adapter) }}>{(run.isCloud ? (run.cloudModel ?? '') : run.adapter).toUpperCase()}</span>
        <SessionStatusBadge status={run.status} />
        {run.isCloud && <CloudModelBadge adapter={run.adapter} cloudModel={run.cloudModel} />}
        {followed && <LiveBadge />}
        <span style={{ ...dim, marginLeft: 'auto' }}>{formatSessionAgo(run.startedAt)}</span>
      </div>
      <div style={twoLines}>{run.taskTitle || 'Untitled'}</div>
      {run.goalTitle && <div style={{ fontSize: 11, color: theme.textDim }}>{run.goalTitle}</div>}
      <div style={{ ...dim, fontSize: 10, display: 'flex', gap: 8 }}>
        <span>{run.messageCount} msgs</span>
        <span>{formatTokenCount(run.tokensIn + run.tokensOut)} tokens</span>
        <span>{formatRunDuration(run.startedAt, run.endedAt)}</span>
        <span>{capitalised(run.pipelineRole)}</span>
      </div>
    </div>
  );
}

function SessionRow({
  session,
  selected,
  busy,
  imported,
  error,
  onSelect,
  actions,
}: {
  session: DiscoveredSession;
  selected: boolean;
  busy: boolean;
  imported: { messageCount: number } | undefined;
  error: string | undefined;
  onSelect: () => void;
  actions: SessionActions;
}) {
  const duration = formatRunDuration(session.startedAt, session.lastModifiedAt);
  const isImported = imported !== undefined || session.status === 'imported';
  return (
    <div data-testid="session-row" data-id={session.id} onClick={onSelect} style={rowStyle(selected, session.adapter)}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6 }}>
        <span style={{ fontSize: 11, fontWeight: 700, color: adapterColor(session.adapter) }}>{session.adapter.toUpperCase()}</span>
        <SessionStatusBadge status={session.status} />
        {session.gitBranch && <GitBranchChip branch={session.gitBranch} />}
        <span style={{ ...dim, marginLeft: 'auto' }}>{formatSessionAgo(session.lastModifiedAt)}</span>
      </div>
      <div style={twoLines}>{session.summary || 'Untitled session'}</div>
      <div style={{ ...dim, fontSize: 10, display: 'flex', gap: 8 }}>
        <span>{session.messageCount} msgs</span>
        <span>{formatTokenCount(session.tokenEstimate)} tokens</span>
        {duration !== '' && <span>{duration}</span>}
        <span style={{ color: theme.textFaint }}>{lastSegment(session.projectDir)}</span>
      </div>
      <div style={{ display: 'flex', gap: 6, marginTop: 6 }} onClick={(event) => event.stopPropagation()}>
        {imported !== undefined ? (
          <span style={{ fontSize: 11, color: theme.success }}>Imported ({imported.messageCount} messages)</span>
        ) : (
          <>
            <button type="button" data-testid="session-import" disabled={busy} style={actionButton('outline', busy)} onClick={() => void actions.importSession(session)}>
              {busy ? 'Importing...' : 'Import'}
            </button>
            {session.canTakeOver && !isImported && (
              <button type="button" data-testid="session-take-over" disabled={busy} style={actionButton('accent', busy)} onClick={() => void actions.takeOver(session)}>
                Take Over
              </button>
            )}
          </>
        )}
      </div>
      {error && (
        <div data-testid="session-action-error" style={{ fontSize: 11, color: theme.error, marginTop: 4 }}>
          {error}
        </div>
      )}
    </div>
  );
}

function EmptyList({ tab, search }: { tab: SessionsTab; search: string }) {
  const searching = search !== '';
  return (
    <div data-testid="sessions-empty" style={{ padding: '40px 20px', textAlign: 'center' }}>
      <div style={{ width: 36, height: 36, margin: '0 auto 10px', borderRadius: 6, border: `1px solid ${theme.border}`, display: 'flex', alignItems: 'center', justifyContent: 'center', fontFamily: theme.fontMono, color: theme.textDim }}>
        Se
      </div>
      <div style={{ fontSize: 13, color: theme.text, marginBottom: 4 }}>{searching ? 'No matches' : 'No sessions found'}</div>
      <div style={{ fontSize: 11, color: theme.textDim }}>
        {searching
          ? `No sessions match "${search}".`
          : tab === 'internal'
            ? 'Run a goal or mission to see agent sessions here.'
            : 'Start a Claude, Gemini, or Codex session to see it here.'}
      </div>
    </div>
  );
}

export interface SessionsListProps {
  tab: SessionsTab;
  onTab: (tab: SessionsTab) => void;
  filter: string;
  onFilter: (filter: string) => void;
  search: string;
  onSearch: (search: string) => void;
  sort: { field: SortField; order: SortOrder };
  onSort: (sort: { field: SortField; order: SortOrder }) => void;
  runs: SessionRun[];
  total: number;
  runsLoading: boolean;
  sessions: DiscoveredSession[];
  visibleSessions: DiscoveredSession[];
  scanning: boolean;
  detected: AdapterHealth[];
  selectedRunId: string | null;
  selectedSessionKey: string | null;
  followedRunId: string | null;
  busySession: string | null;
  imports: Record<string, { messageCount: number }>;
  actionErrors: Record<string, string>;
  onSelectRun: (run: SessionRun) => void;
  onSelectSession: (session: DiscoveredSession) => void;
  actions: SessionActions;
}

const sortButtons: Array<[SortField, string]> = [
  ['date', 'Date'],
  ['tokens', 'Tokens'],
  ['adapter', 'Adapter'],
  ['duration', 'Duration'],
];

export function SessionsList(props: SessionsListProps) {
  const { tab, filter, search, runs, sessions, visibleSessions } = props;
  const internal = tab === 'internal';
  const loading = internal ? props.runsLoading : props.scanning;
  const tokenTotal = sessions.reduce((sum, session) => sum + session.tokenEstimate, 0);
  const counts = internal ? runCounts(runs) : sessionCounts(sessions);
  const chips: string[] = [...chipKeys];
  if (internal && runs.some((run) => run.isCloud)) chips.push('cloud');
  const detected = props.detected.filter((agent) => detectableAgents.has(agent.name));
  const listed = internal ? runs.length : visibleSessions.length;

  const tabButton = (id: SessionsTab, label: string): ReactNode => (
    <button
      type="button"
      data-testid={`sessions-tab-${id}`}
      onClick={() => props.onTab(id)}
      style={{
        fontSize: 12,
        padding: '4px 10px',
        cursor: 'pointer',
        color: theme.text,
        border: `1px solid ${theme.border}`,
        fontWeight: tab === id ? 700 : 400,
        background: tab === id ? theme.surfaceHover : 'transparent',
      }}
    >
      {label}
    </button>
  );

  return (
    <div style={{ width: 420, flexShrink: 0, display: 'flex', flexDirection: 'column', minHeight: 0 }}>
      <div style={{ padding: '10px 12px', display: 'flex', alignItems: 'center', gap: 0 }}>
        {tabButton('internal', 'Kestrune Runs')}
        {tabButton('external', 'External')}
        <span data-testid="sessions-tab-total" style={{ ...dim, marginLeft: 'auto' }}>
          {internal ? `${props.total} runs` : `${formatTokenCount(tokenTotal)} total`}
        </span>
      </div>
      <div style={{ padding: '0 12px 8px', display: 'flex', alignItems: 'center', gap: 8 }}>
        <span style={{ ...dim, fontSize: 10 }}>Search</span>
        <input
          data-testid="sessions-search"
          value={search}
          onChange={(event) => props.onSearch(event.target.value)}
          placeholder={internal ? 'task, goal, adapter, content...' : 'summary, project, branch...'}
          style={{ flex: 1, fontSize: 12, padding: '4px 8px', background: theme.surface, border: `1px solid ${theme.border}`, borderRadius: 4, color: theme.text }}
        />
        {search !== '' && (
          <button type="button" data-testid="sessions-search-clear" onClick={() => props.onSearch('')} style={{ background: 'none', border: 'none', color: theme.textMuted, cursor: 'pointer' }}>
            x
          </button>
        )}
      </div>
      <div style={{ padding: '0 12px 8px', display: 'flex', gap: 4, flexWrap: 'wrap' }}>
        {chips.map((key) => (
          <FilterChip key={key} name={key} count={counts[key] ?? 0} selected={filter === key} onSelect={() => props.onFilter(key)} />
        ))}
      </div>
      {!internal && detected.length > 0 && (
        <div data-testid="sessions-detected" style={{ padding: '0 12px 8px', display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap', fontSize: 11 }}>
          <span style={{ color: theme.textDim }}>Detected:</span>
          {detected.map((agent) => (
            <span key={agent.name} style={{ display: 'inline-flex', alignItems: 'center', gap: 4 }}>
              <span style={{ width: 5, height: 5, borderRadius: '50%', background: agent.available ? theme.success : theme.error }} />
              <span style={{ color: agent.available ? adapterColor(agent.name) : theme.textDim }}>{agent.name}</span>
              {agent.version && <span style={{ ...dim, fontSize: 10 }}>{versionText(agent.version)}</span>}
            </span>
          ))}
        </div>
      )}
      {internal && (
        <div style={{ padding: '0 12px 8px', display: 'flex', alignItems: 'center', gap: 4 }}>
          <span style={{ ...dim, fontSize: 10 }}>Sort:</span>
          {sortButtons.map(([field, label]) => (
            <SortButton key={field} field={field} label={label} current={props.sort} onSort={props.onSort} />
          ))}
        </div>
      )}
      <div data-testid="sessions-list" style={{ flex: 1, minHeight: 0, overflowY: 'auto', borderTop: `1px solid ${theme.border}` }}>
        {loading && <div style={{ ...dim, padding: '8px 12px' }}>{internal ? 'Loading runs...' : 'Scanning sessions...'}</div>}
        {!loading && listed === 0 && <EmptyList tab={tab} search={search} />}
        {internal
          ? runs.map((run) => (
              <RunRow key={run.id} run={run} selected={props.selectedRunId === run.id} followed={props.followedRunId === run.id} onSelect={() => props.onSelectRun(run)} />
            ))
          : visibleSessions.map((session) => (
              <SessionRow
                key={`${session.adapter}/${session.id}`}
                session={session}
                selected={props.selectedSessionKey === `${session.adapter}/${session.id}`}
                busy={props.busySession === session.id}
                imported={props.imports[session.id]}
                error={props.actionErrors[session.id]}
                onSelect={() => props.onSelectSession(session)}
                actions={props.actions}
              />
            ))}
      </div>
      {!loading && listed > 0 && (
        <div data-testid="sessions-footer" style={{ ...dim, fontSize: 10, padding: '6px 12px', borderTop: `1px solid ${theme.border}`, display: 'flex', gap: 10 }}>
          {internal ? (
            <span>{props.total} runs</span>
          ) : (
            <>
              <span>{sessions.length} sessions</span>
              <span>{formatTokenCount(tokenTotal)} total tokens</span>
              {visibleSessions.length < sessions.length && <span style={{ color: theme.accent }}>{visibleSessions.length} shown</span>}
            </>
          )}
        </div>
      )}
    </div>
  );
}
