// The sessions view's right pane: a run's or a session's header and transcript, or the hint.
import { type ReactNode, useEffect, useRef } from 'react';
import { adapterColor } from '../../shell/displayHelpers';
import { theme } from '../../shell/theme';
import {
  actionButton,
  CloudModelBadge,
  GitBranchChip,
  LiveBadge,
  SessionStatusBadge,
  type TranscriptMessage,
  TranscriptMessageCard,
} from './SessionDisplay';
import { formatRunDuration, formatTokenCount } from './sessionFormat';
import type { DiscoveredSession, SessionActions, SessionRun, SessionsTab } from './sessionRules';

function Transcript({ messages, loading, follow }: { messages: TranscriptMessage[]; loading: boolean; follow: boolean }) {
  const end = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (follow) end.current?.scrollIntoView?.({ behavior: 'smooth' });
  }, [messages, follow]);
  const note = { padding: 24, fontSize: 12, color: theme.textDim, textAlign: 'center' as const };
  if (loading) return <div style={note}>Loading transcript...</div>;
  if (messages.length === 0) return <div style={note}>No messages found in this session.</div>;
  return (
    <div data-testid="session-transcript" style={{ maxWidth: 800, margin: '0 auto', padding: 16, display: 'flex', flexDirection: 'column', gap: 8 }}>
      {messages.map((message, index) => (
        <TranscriptMessageCard key={index} msg={message} />
      ))}
      <div ref={end} />
    </div>
  );
}

function DetailFrame({ header, actions, body }: { header: ReactNode; actions: ReactNode; body: ReactNode }) {
  return (
    <>
      <div style={{ display: 'flex', gap: 12, alignItems: 'flex-start', padding: '12px 16px', background: theme.surface, borderBottom: `1px solid ${theme.border}` }}>
        <div style={{ flex: 1, minWidth: 0 }}>{header}</div>
        <div style={{ display: 'flex', gap: 6, flexShrink: 0 }}>{actions}</div>
      </div>
      <div style={{ flex: 1, minHeight: 0, overflowY: 'auto' }}>{body}</div>
    </>
  );
}

const factLine = { display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap' as const, fontSize: 11, color: theme.textMuted, fontFamily: theme.fontMono, marginTop: 4 };

export function RunDetail({
  run,
  messages,
  loading,
  followed,
  anyFollowed,
  onFollow,
  onStopFollowing,
}: {
  run: SessionRun;
  messages: TranscriptMessage[];
  loading: boolean;
  followed: boolean;
  anyFollowed: boolean;
  onFollow: () => void;
  onStopFollowing: () => void;
}) {
  const header = (
    <div data-testid="session-run-detail">
      <div style={{ fontSize: 15, fontWeight: 600 }}>{run.taskTitle || 'Agent Run'}</div>
      <div style={factLine}>
        <span style={{ color: adapterColor(run.adapter), fontWeight: 700 }}>{run.isCloud ? (run.cloudModel ?? '') : run.adapter}</span>
        <SessionStatusBadge status={run.status} />
        {run.isCloud && <CloudModelBadge adapter={run.adapter} cloudModel={run.cloudModel} />}
        {followed && <LiveBadge />}
        <span>{messages.length} messages</span>
        <span>
          {formatTokenCount(run.tokensIn)} in / {formatTokenCount(run.tokensOut)} out
        </span>
        <span>{formatRunDuration(run.startedAt, run.endedAt)}</span>
      </div>
      {run.goalTitle && <div style={{ fontSize: 11, color: theme.textMuted, marginTop: 4 }}>Goal: {run.goalTitle}</div>}
      {run.errorMessage && <div style={{ fontSize: 11, color: theme.error, fontFamily: theme.fontMono, marginTop: 4 }}>Error: {run.errorMessage}</div>}
    </div>
  );
  const actions = (
    <>
      {run.status === 'running' && !anyFollowed && (
        <button type="button" data-testid="session-follow-live" onClick={onFollow} style={{ ...actionButton('accent', false), background: theme.success, border: `1px solid ${theme.success}` }}>
          Follow Live
        </button>
      )}
      {followed && (
        <button type="button" data-testid="session-stop-following" onClick={onStopFollowing} style={actionButton('outline', false)}>
          Stop Following
        </button>
      )}
    </>
  );
  return <DetailFrame header={header} actions={actions} body={<Transcript messages={messages} loading={loading} follow={followed} />} />;
}

export function SessionDetail({
  session,
  messages,
  loading,
  imported,
  busy,
  actions,
}: {
  session: DiscoveredSession;
  messages: TranscriptMessage[];
  loading: boolean;
  imported: boolean;
  busy: boolean;
  actions: SessionActions;
}) {
  const header = (
    <div data-testid="session-detail">
      <div style={{ fontSize: 15, fontWeight: 600 }}>{session.summary || 'Session transcript'}</div>
      <div style={factLine}>
        <span style={{ color: adapterColor(session.adapter), fontWeight: 700 }}>{session.adapter}</span>
        <SessionStatusBadge status={session.status} />
        <span>{session.messageCount} messages</span>
        <span>{formatTokenCount(session.tokenEstimate)} tokens</span>
        {session.gitBranch && <GitBranchChip branch={session.gitBranch} />}
      </div>
      <div style={{ fontSize: 10, fontFamily: theme.fontMono, color: theme.textFaint, marginTop: 4 }}>{session.sourcePath}</div>
    </div>
  );
  const buttons = imported ? (
    <span style={{ fontSize: 11, color: theme.success }}>Imported to Kestrune</span>
  ) : (
    <>
      {session.canTakeOver && (
        <button type="button" data-testid="session-detail-take-over" disabled={busy} style={actionButton('accent', busy)} onClick={() => void actions.takeOver(session)}>
          Take Over
        </button>
      )}
      <button type="button" data-testid="session-detail-import" disabled={busy} style={actionButton('outline', busy)} onClick={() => void actions.importSession(session)}>
        {busy ? 'Importing...' : 'Import to Kestrune'}
      </button>
    </>
  );
  return <DetailFrame header={header} actions={buttons} body={<Transcript messages={messages} loading={loading} follow={false} />} />;
}

/** `canTakeOver`: some found session can be taken over, so the external tab's hint may name it. */
export function NothingSelected({ tab, canTakeOver }: { tab: SessionsTab; canTakeOver: boolean }) {
  const hint = tab === 'internal' ? 'Click any run to see the full conversation' : canTakeOver ? 'or use Take Over to continue it in Kestrune' : null;
  return (
    <div data-testid="sessions-nothing-selected" style={{ flex: 1, display: 'flex', flexDirection: 'column', alignItems: 'center', justifyContent: 'center', gap: 6 }}>
      <div style={{ fontSize: 14, color: theme.textMuted }}>Select a session to view its transcript</div>
      {hint && <div style={{ fontSize: 12, color: theme.textDim }}>{hint}</div>}
    </div>
  );
}
