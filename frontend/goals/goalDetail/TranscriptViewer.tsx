// The modal in which one agent run's transcript is read: its stored messages, filtered and marked
// by a search, and a live tail of the run's output while it works. Only the tail that is drawn is
// kept, so a long run's output does not grow the page. Once the run has ended the stored transcript
// holds all it said, so it is read again in the tail's place.
import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { adapterColor } from '../../shell/displayHelpers';
import { useEventStreamStore } from '../../shell/eventStream';
import { type TranscriptMessage, transcriptSpeaker } from '../../shell/records/goalWorkspaceRecords';
import { theme } from '../../shell/theme';
import { splitAroundMatches } from '../specViewer/searchText';
import { loadTranscript } from './goalDetailRequests';

export const collapsedLength = 300;
export const liveTailLength = 3000;
// Closer to the end than this counts as being at the end.
export const followDistance = 40;

const speakerLooks = {
  agent: { label: 'Agent', color: theme.running, background: 'transparent' },
  human: { label: 'Human', color: theme.accent, background: 'rgba(255,184,0,0.03)' },
  system: { label: 'System', color: theme.textDim, background: 'transparent' },
} as const;

/** Messages whose whole content holds the search, without regard to case. */
export function filterMessages(messages: TranscriptMessage[], search: string): TranscriptMessage[] {
  if (search === '') return messages;
  const needle = search.toLowerCase();
  return messages.filter((message) => message.content.toLowerCase().includes(needle));
}

function Highlighted({ text, search }: { text: string; search: string }) {
  if (search === '') return <>{text}</>;
  return (
    <>
      {splitAroundMatches(text, search).map(({ piece, match }, index) =>
        match ? (
          <mark
            key={index}
            data-transcript-match=""
            style={{ background: `${theme.accent}40`, color: theme.text, borderRadius: 2, padding: '0 1px' }}
          >
            {piece}
          </mark>
        ) : (
          <span key={index}>{piece}</span>
        ),
      )}
    </>
  );
}

function longTime(ts: string | undefined): string {
  if (!ts) return '';
  const date = new Date(ts);
  if (Number.isNaN(date.getTime())) return '';
  return date.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

function MessageRow({ message, search }: { message: TranscriptMessage; search: string }) {
  const [expanded, setExpanded] = useState(false);
  const [hovered, setHovered] = useState(false);
  const look = speakerLooks[transcriptSpeaker(message.role)];
  const long = message.content.length > collapsedLength;
  const shown = long && !expanded ? `${message.content.slice(0, collapsedLength)}...` : message.content;
  return (
    <div
      data-testid="transcript-message"
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        borderLeft: `2px solid ${look.color}20`,
        borderRadius: 6,
        padding: '6px 10px',
        background: hovered ? 'rgba(255,255,255,0.02)' : look.background,
        transition: 'background 120ms',
      }}
    >
      <div style={{ display: 'flex', gap: 8, alignItems: 'baseline' }}>
        <span style={{ fontSize: 9, fontWeight: 600, textTransform: 'uppercase', letterSpacing: '0.04em', color: look.color }}>
          {look.label}
        </span>
        <span style={{ fontSize: 9, color: theme.textFaint, fontFamily: theme.fontMono }}>{longTime(message.ts)}</span>
      </div>
      <div
        data-testid="transcript-message-text"
        style={{
          fontSize: 11,
          fontFamily: theme.fontMono,
          lineHeight: 1.6,
          color: theme.textMuted,
          whiteSpace: 'pre-wrap',
          overflowWrap: 'anywhere',
        }}
      >
        <Highlighted text={shown} search={search} />
      </div>
      {long && (
        <button
          type="button"
          onClick={() => setExpanded((value) => !value)}
          style={{ background: 'none', border: 'none', padding: 0, color: theme.accent, fontSize: 10, cursor: 'pointer' }}
        >
          {expanded ? 'Show less' : 'Show more'}
        </button>
      )}
    </div>
  );
}

export interface TranscriptViewerProps {
  runId: string;
  adapter: string;
  /** Accepted for the callers' sake; the run is enough. */
  taskId?: string;
  onClose: () => void;
}

export function TranscriptViewer({ runId, adapter, onClose }: TranscriptViewerProps) {
  const [messages, setMessages] = useState<TranscriptMessage[]>([]);
  const [liveTail, setLiveTail] = useState('');
  const [loading, setLoading] = useState(true);
  const [following, setFollowing] = useState(true);
  const [search, setSearch] = useState('');
  // The run's end was heard: its output is all stored, and nothing more comes live.
  const [ended, setEnded] = useState(false);
  const list = useRef<HTMLDivElement>(null);
  const color = adapterColor(adapter);

  useEffect(() => {
    let current = true;
    setLoading(true);
    void loadTranscript(runId).then((read) => {
      if (!current) return;
      if (read) setMessages(read);
      if (read && ended) setLiveTail('');
      setLoading(false);
    });
    return () => {
      current = false;
    };
  }, [runId, ended]);

  useEffect(() => {
    setEnded(false);
    return useEventStreamStore.getState().onEvent((event) => {
      if (event.runId !== runId) return;
      if (event.type === 'agent:complete' || event.type === 'agent:error') {
        setEnded(true);
        return;
      }
      if (event.type !== 'agent:stdout' || typeof event.data !== 'string') return;
      const data = event.data;
      setLiveTail((tail) => (tail + data).slice(-liveTailLength));
    });
  }, [runId]);

  const scrollToEnd = useCallback(() => {
    const element = list.current;
    if (element) element.scrollTop = element.scrollHeight;
  }, []);

  useLayoutEffect(() => {
    if (following) scrollToEnd();
  }, [messages, liveTail, following, scrollToEnd]);

  const onScroll = () => {
    const element = list.current;
    if (!element) return;
    setFollowing(element.scrollHeight - element.scrollTop - element.clientHeight < followDistance);
  };

  const listed = filterMessages(messages, search);

  return (
    <div
      data-testid="transcript-viewer"
      data-modal-open=""
      onClick={onClose}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 300,
        background: 'rgba(0,0,0,0.6)',
        backdropFilter: 'blur(12px)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        padding: 32,
      }}
    >
      <div
        role="dialog"
        aria-label="Agent Transcript"
        onClick={(event) => event.stopPropagation()}
        style={{
          background: theme.surface,
          border: `1px solid ${theme.border}`,
          borderRadius: 14,
          width: '100%',
          maxWidth: 800,
          height: '80vh',
          display: 'flex',
          flexDirection: 'column',
          overflow: 'hidden',
          boxShadow: '0 24px 80px rgba(0,0,0,0.6)',
          animation: 'modalIn 200ms cubic-bezier(0.16, 1, 0.3, 1)',
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '12px 16px', borderBottom: `1px solid ${theme.border}` }}>
          <span
            style={{
              fontSize: 10,
              fontWeight: 600,
              fontFamily: theme.fontMono,
              color,
              background: `${color}15`,
              border: `1px solid ${color}20`,
              borderRadius: 4,
              padding: '2px 6px',
            }}
          >
            {adapter}
          </span>
          <span style={{ fontSize: 13, fontWeight: 600, color: theme.text }}>Agent Transcript</span>
          <span style={{ fontSize: 11, color: theme.textDim, fontFamily: theme.fontMono }}>{runId.slice(0, 8)}</span>
          <span style={{ flex: 1 }} />
          <button
            type="button"
            aria-label="Close"
            onClick={onClose}
            style={{ background: 'none', border: 'none', color: theme.textMuted, cursor: 'pointer', fontSize: 13 }}
          >
            x
          </button>
        </div>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '8px 16px', borderBottom: `1px solid ${theme.border}` }}>
          <input
            value={search}
            placeholder="Search transcript..."
            onChange={(event) => setSearch(event.target.value)}
            onKeyDown={(event) => {
              if (event.key !== 'Escape') return;
              setSearch('');
              event.currentTarget.blur();
            }}
            style={{
              flex: 1,
              background: theme.bgSubtle,
              color: theme.text,
              border: `1px solid ${theme.border}`,
              borderRadius: 6,
              padding: '5px 10px',
              fontSize: 12,
              outline: 'none',
            }}
          />
          <span data-testid="transcript-count" style={{ fontSize: 11, color: theme.textDim }}>
            {`${listed.length} messages`}
          </span>
          {!following && (
            <button
              type="button"
              onClick={() => {
                setFollowing(true);
                scrollToEnd();
              }}
              style={{
                fontSize: 10,
                fontFamily: theme.fontMono,
                color: theme.accent,
                background: `${theme.accent}15`,
                border: 'none',
                borderRadius: 4,
                padding: '3px 8px',
                cursor: 'pointer',
              }}
            >
              Scroll to bottom
            </button>
          )}
        </div>
        <div
          ref={list}
          data-testid="transcript-list"
          onScroll={onScroll}
          style={{ flex: 1, overflowY: 'auto', padding: '10px 16px', display: 'flex', flexDirection: 'column', gap: 4 }}
        >
          {loading && <div style={{ color: theme.textDim, fontSize: 12 }}>Loading transcript...</div>}
          {!loading && listed.length === 0 && liveTail === '' && (
            <div style={{ color: theme.textDim, fontSize: 12 }}>
              {search !== '' ? 'No matches found' : 'No transcript messages yet'}
            </div>
          )}
          {listed.map((message) => (
            <MessageRow key={message.id} message={message} search={search} />
          ))}
          {liveTail !== '' && (
            <div
              data-testid="transcript-live"
              style={{
                background: `${color}06`,
                borderLeft: `2px solid ${color}30`,
                borderRadius: 6,
                padding: '6px 10px',
                fontSize: 11,
                fontFamily: theme.fontMono,
                whiteSpace: 'pre-wrap',
                overflowWrap: 'anywhere',
                color: theme.textMuted,
              }}
            >
              {/* Kept after the end only while the stored transcript could not be read again. */}
              {!ended && (
                <div style={{ display: 'flex', alignItems: 'center', gap: 6, marginBottom: 4 }}>
                  <span
                    style={{
                      width: 5,
                      height: 5,
                      borderRadius: '50%',
                      background: color,
                      animation: 'pulseGlow 1.5s ease-in-out infinite',
                    }}
                  />
                  <span style={{ fontSize: 9, fontWeight: 600, textTransform: 'uppercase', color }}>Live</span>
                </div>
              )}
              {liveTail}
              {!ended && <span style={{ color, animation: 'pulse 1s ease-in-out infinite' }}> |</span>}
            </div>
          )}
        </div>
      </div>
    </div>
  );
}
