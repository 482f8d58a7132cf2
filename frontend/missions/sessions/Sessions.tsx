// The sessions view: the system's own agent runs (searched and sorted by the sidecar) and the
// agent CLIs' sessions found on this machine, each with its transcript; a running run can be
// followed live, a found session imported or taken over into the take-over chat.
import { useCallback, useEffect, useRef, useState } from 'react';
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { useEventStreamStore } from '../../shell/eventStream';
import { asRecord, listOf, number, text } from '../../shell/records/fields';
import { theme } from '../../shell/theme';
import { type TranscriptMessage } from './SessionDisplay';
import { SessionDetail, RunDetail, NothingSelected } from './SessionDetails';
import { SessionsList } from './SessionsList';
import {
  type AdapterHealth,
  type DiscoveredSession,
  type FollowTarget,
  type SessionActions,
  type SessionRun,
  type SessionsTab,
  type SortField,
  type SortOrder,
  filterSessions,
  followEvent,
  readAdapterHealth,
  readDiscoveredSession,
  readSessionRun,
  readTranscriptMessage,
  runsQuery,
} from './sessionRules';
import TakeoverChat from './TakeoverChat';
import { actionErrorText } from '../../shell/errorText';

const jsonHeaders = { 'Content-Type': 'application/json' };

async function getJson(path: string): Promise<unknown> {
  const response = await apiFetch(path);
  return response.json();
}

export default function Sessions() {
  const [tab, setTab] = useState<SessionsTab>('internal');
  const [filter, setFilter] = useState('all');
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<{ field: SortField; order: SortOrder }>({ field: 'date', order: 'desc' });
  const [runs, setRuns] = useState<{ runs: SessionRun[]; total: number }>({ runs: [], total: 0 });
  const [runsLoading, setRunsLoading] = useState(false);
  const [sessions, setSessions] = useState<DiscoveredSession[]>([]);
  const [scanning, setScanning] = useState(true);
  const [detected, setDetected] = useState<AdapterHealth[]>([]);
  const [selectedRun, setSelectedRun] = useState<SessionRun | null>(null);
  const [selectedSession, setSelectedSession] = useState<DiscoveredSession | null>(null);
  const [messages, setMessagesState] = useState<TranscriptMessage[]>([]);
  // The live events of a followed run build on the latest transcript, between renders too.
  const latestMessages = useRef<TranscriptMessage[]>([]);
  const setMessages = useCallback((next: TranscriptMessage[]) => {
    latestMessages.current = next;
    setMessagesState(next);
  }, []);
  const [transcriptLoading, setTranscriptLoading] = useState(false);
  const [followed, setFollowed] = useState<FollowTarget | null>(null);
  const [busySession, setBusySession] = useState<string | null>(null);
  const [imports, setImports] = useState<Record<string, { messageCount: number }>>({});
  const [actionErrors, setActionErrors] = useState<Record<string, string>>({});
  const [takeover, setTakeover] = useState<{ taskId: string; adapter: string } | null>(null);
  // Only the answer to the latest runs query and the latest selection is applied.
  const runsRequest = useRef(0);
  const selection = useRef(0);

  useEffect(() => {
    let mounted = true;
    void (async () => {
      try {
        const answer = await getJson('/api/sessions/discover?limit=200');
        if (mounted) setSessions(listOf(answer, 'sessions', readDiscoveredSession));
      } catch {
        // The external tab shows its empty state.
      }
      if (mounted) setScanning(false);
    })();
    void (async () => {
      try {
        const answer = await getJson('/api/adapters/health');
        if (mounted) setDetected(listOf(answer, 'adapters', readAdapterHealth));
      } catch {
        // No "Detected:" line.
      }
    })();
    return () => {
      mounted = false;
    };
  }, []);

  useEffect(() => {
    if (tab !== 'internal') return;
    const request = ++runsRequest.current;
    setRunsLoading(true);
    void (async () => {
      try {
        const answer = await getJson(`/api/sessions/runs?${runsQuery(filter, search, sort.field, sort.order)}`);
        if (request !== runsRequest.current) return;
        const record = asRecord(answer);
        setRuns({ runs: listOf(answer, 'runs', readSessionRun), total: record ? number(record, 'total', 0) : 0 });
      } catch {
        // The previous rows stay.
      }
      if (request === runsRequest.current) setRunsLoading(false);
    })();
  }, [tab, filter, search, sort]);

  useEffect(
    () => () => {
      runsRequest.current += 1;
      selection.current += 1;
    },
    [],
  );

  // Following: a listener and, for a run with a task, the task's chat subscription.
  useEffect(() => {
    if (!followed) return;
    const store = useEventStreamStore.getState();
    const stop = store.onEvent((event) => {
      const outcome = followEvent(followed, latestMessages.current, event);
      if (outcome.kind === 'messages') setMessages(outcome.messages);
      if (outcome.kind === 'end') {
        setFollowed(null);
        setSelectedRun((run) => (run ? { ...run, status: outcome.status } : run));
      }
    });
    if (followed.taskId !== null) store.send(JSON.stringify({ type: 'chat:subscribe', taskId: followed.taskId }));
    return () => {
      stop();
      if (followed.taskId !== null)
        useEventStreamStore.getState().send(JSON.stringify({ type: 'chat:unsubscribe', taskId: followed.taskId }));
    };
  }, [followed, setMessages]);

  const selectRun = useCallback((run: SessionRun) => {
    const request = ++selection.current;
    setSelectedRun(run);
    setSelectedSession(null);
    setMessages([]);
    setFollowed(null);
    setTranscriptLoading(true);
    void (async () => {
      try {
        const answer = await getJson(`/api/sessions/runs/${pathSegment(run.id)}`);
        if (request !== selection.current) return;
        setMessages(listOf(answer, 'messages', readTranscriptMessage));
        setSelectedRun(readSessionRun(asRecord(answer)?.run));
      } catch {
        // The row stays selected with no messages.
      }
      if (request === selection.current) setTranscriptLoading(false);
    })();
  }, [setMessages]);

  const selectSession = useCallback((session: DiscoveredSession) => {
    const request = ++selection.current;
    setSelectedSession(session);
    setSelectedRun(null);
    setMessages([]);
    setTranscriptLoading(true);
    void (async () => {
      try {
        const answer = await getJson(`/api/sessions/${pathSegment(session.adapter)}/${pathSegment(session.id)}`);
        if (request === selection.current) setMessages(listOf(answer, 'messages', readTranscriptMessage));
      } catch {
        // No messages.
      }
      if (request === selection.current) setTranscriptLoading(false);
    })();
  }, [setMessages]);

  const requestImport = useCallback(async (session: DiscoveredSession, action: string): Promise<unknown | null> => {
    setBusySession(session.id);
    setActionErrors(({ [session.id]: _cleared, ...rest }) => rest);
    try {
      const response = await apiFetch('/api/sessions/import', {
        method: 'POST',
        headers: jsonHeaders,
        body: JSON.stringify({ adapter: session.adapter, sessionId: session.id, projectDir: session.projectDir }),
      });
      let body: unknown = null;
      try {
        body = await response.json();
      } catch {
        body = null;
      }
      if (response.ok && body !== null) return body;
      setActionErrors((current) => ({ ...current, [session.id]: actionErrorText(body, action) }));
    } catch {
      setActionErrors((current) => ({ ...current, [session.id]: `${action} failed.` }));
    } finally {
      setBusySession(null);
    }
    return null;
  }, []);

  const actions: SessionActions = {
    importSession: async (session) => {
      const answer = await requestImport(session, 'Import');
      if (answer === null) return;
      const record = asRecord(answer);
      setImports((current) => ({ ...current, [session.id]: { messageCount: record ? number(record, 'messageCount', 0) : 0 } }));
      const mark = (item: DiscoveredSession) => (item.id === session.id && item.adapter === session.adapter ? { ...item, status: 'imported' } : item);
      setSessions((current) => current.map(mark));
      setSelectedSession((current) => (current ? mark(current) : current));
    },
    takeOver: async (session) => {
      const answer = await requestImport(session, 'Take Over');
      const taskId = answer === null ? '' : text(asRecord(answer) ?? {}, 'taskId', '');
      if (taskId !== '') setTakeover({ taskId, adapter: session.adapter });
      else if (answer !== null) setActionErrors((current) => ({ ...current, [session.id]: 'Take Over failed: the answer named no task.' }));
    },
  };

  const visibleSessions = filterSessions(sessions, filter, search);
  const rightPane = (() => {
    if (takeover) return <TakeoverChat taskId={takeover.taskId} adapter={takeover.adapter} onClose={() => setTakeover(null)} />;
    if (selectedRun)
      return (
        <RunDetail
          run={selectedRun}
          messages={messages}
          loading={transcriptLoading}
          followed={followed?.runId === selectedRun.id}
          anyFollowed={followed !== null}
          onFollow={() => setFollowed({ runId: selectedRun.id, taskId: selectedRun.taskId || null })}
          onStopFollowing={() => setFollowed(null)}
        />
      );
    if (selectedSession)
      return (
        <SessionDetail
          session={selectedSession}
          messages={messages}
          loading={transcriptLoading}
          imported={imports[selectedSession.id] !== undefined || selectedSession.status === 'imported'}
          busy={busySession === selectedSession.id}
          actions={actions}
        />
      );
    return <NothingSelected tab={tab} canTakeOver={sessions.some((session) => session.canTakeOver && session.status !== 'imported')} />;
  })();

  return (
    <div data-testid="sessions-view" style={{ display: 'flex', height: '100%', minHeight: 0, background: theme.bg, color: theme.text }}>
      <SessionsList
        tab={tab}
        onTab={setTab}
        filter={filter}
        onFilter={setFilter}
        search={search}
        onSearch={setSearch}
        sort={sort}
        onSort={setSort}
        runs={runs.runs}
        total={runs.total}
        runsLoading={runsLoading}
        sessions={sessions}
        visibleSessions={visibleSessions}
        scanning={scanning}
        detected={detected}
        selectedRunId={selectedRun?.id ?? null}
        selectedSessionKey={selectedSession ? `${selectedSession.adapter}/${selectedSession.id}` : null}
        followedRunId={followed?.runId ?? null}
        busySession={busySession}
        imports={imports}
        actionErrors={actionErrors}
        onSelectRun={selectRun}
        onSelectSession={selectSession}
        actions={actions}
      />
      <div style={{ flex: 1, minWidth: 0, display: 'flex', flexDirection: 'column', borderLeft: `1px solid ${theme.border}` }}>{rightPane}</div>
    </div>
  );
}
