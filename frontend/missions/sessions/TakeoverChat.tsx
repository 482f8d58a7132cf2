// The chat with the agent that goes on with a taken-over session: it starts the task's chat on
// the sidecar, sends the user's lines, builds the conversation from the chat events and offers
// Pause, Detach and Complete + Verify.
import { type KeyboardEvent, useEffect, useRef, useState } from 'react';
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { adapterColor, modKeyLabel } from '../../shell/displayHelpers';
import { useEventStreamStore } from '../../shell/eventStream';
import { theme } from '../../shell/theme';
import {
  applyChatEvent,
  applyStartAnswer,
  beginSending,
  type ChatEntry,
  type ChatState,
  initialChatState,
  sendRefused,
  toolInputShown,
  toolOutputShown,
} from './takeoverChatState';
import { actionErrorText } from '../../shell/errorText';

export interface TakeoverChatProps {
  taskId: string;
  adapter: string;
  onClose?: () => void;
}

const jsonHeaders = { 'Content-Type': 'application/json' };

function statusColor(status: string): string {
  if (status === 'active') return theme.success;
  if (status === 'paused') return theme.warn;
  return theme.textDim;
}

async function readBody(response: Response): Promise<unknown> {
  try {
    return await response.json();
  } catch {
    return null;
  }
}

function ChatBubble({ entry }: { entry: ChatEntry }) {
  const own = entry.role === 'user';
  return (
    <div
      data-testid="takeover-entry"
      data-role={entry.role}
      style={{
        alignSelf: own ? 'flex-end' : 'flex-start',
        maxWidth: '85%',
        padding: '8px 10px',
        borderRadius: 8,
        background: own ? `${theme.accent}20` : theme.surface,
        border: `1px solid ${own ? `${theme.accent}30` : theme.border}`,
      }}
    >
      {entry.toolUse && (
        <div style={{ fontSize: 11, fontFamily: theme.fontMono, color: theme.textMuted }}>
          Tool: {entry.toolUse.tool}
          <div data-testid="takeover-tool-input" style={{ fontSize: 10, color: theme.textDim, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>
            {entry.toolUse.input.slice(0, toolInputShown)}
          </div>
        </div>
      )}
      {entry.toolResult && (
        <div style={{ fontSize: 11, fontFamily: theme.fontMono, color: theme.textMuted }}>
          Result: {entry.toolResult.tool}
          <div style={{ maxHeight: 100, overflowY: 'auto', fontSize: 10, color: theme.textDim, whiteSpace: 'pre-wrap', background: theme.bg, padding: 4, borderRadius: 4 }}>
            {entry.toolResult.output.slice(0, toolOutputShown)}
          </div>
        </div>
      )}
      {entry.content !== '' && <div style={{ fontSize: 13, color: theme.text, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>{entry.content}</div>}
    </div>
  );
}

export default function TakeoverChat({ taskId, adapter, onClose }: TakeoverChatProps) {
  const [chat, setChat] = useState<ChatState>(initialChatState);
  const [input, setInput] = useState('');
  const connected = useEventStreamStore((state) => state.connected);
  const end = useRef<HTMLDivElement>(null);

  useEffect(() => {
    let current = true;
    setChat(initialChatState);
    void (async () => {
      let answer: { ok: boolean; error?: string };
      try {
        const response = await apiFetch(`/api/chat/${pathSegment(taskId)}/start`, { method: 'POST' });
        const body = await readBody(response);
        answer = response.ok && body !== null ? { ok: true } : { ok: false, error: actionErrorText(body, 'Starting the chat') };
      } catch {
        answer = { ok: false, error: 'Starting the chat failed.' };
      }
      if (current) setChat((state) => applyStartAnswer(state, answer));
    })();
    return () => {
      current = false;
    };
  }, [taskId]);

  useEffect(() => {
    if (!connected) return;
    const store = useEventStreamStore.getState();
    const stop = store.onEvent((event) => setChat((state) => applyChatEvent(state, taskId, event)));
    store.send(JSON.stringify({ type: 'chat:subscribe', taskId }));
    return () => {
      stop();
      useEventStreamStore.getState().send(JSON.stringify({ type: 'chat:unsubscribe', taskId }));
    };
  }, [connected, taskId]);

  useEffect(() => {
    end.current?.scrollIntoView?.({ behavior: 'smooth' });
  }, [chat.entries, chat.streamText]);

  const post = (action: string) => void apiFetch(`/api/chat/${pathSegment(taskId)}/${action}`, { method: 'POST' }).catch(() => undefined);

  const sendMessage = () => {
    const begun = beginSending(chat, input);
    if (!begun) return;
    setInput('');
    setChat(begun.state);
    const store = useEventStreamStore.getState();
    if (store.connected && store.send(JSON.stringify({ type: 'chat:send', taskId, message: begun.message }))) return;
    void (async () => {
      let refusal: string | null = null;
      try {
        const response = await apiFetch(`/api/chat/${pathSegment(taskId)}/send`, {
          method: 'POST',
          headers: jsonHeaders,
          body: JSON.stringify({ message: begun.message }),
        });
        if (!response.ok) refusal = actionErrorText(await readBody(response), 'Sending');
      } catch {
        refusal = 'Sending failed.';
      }
      if (refusal !== null) {
        const error = refusal;
        setChat((state) => sendRefused(state, error));
      }
    })();
  };

  const enabled = chat.status === 'active';
  const onKeyDown = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key === 'Enter' && !event.shiftKey) {
      event.preventDefault();
      sendMessage();
    } else if (event.key === '.' && (event.ctrlKey || event.metaKey)) {
      event.preventDefault();
      post('pause');
    }
  };

  const color = adapterColor(adapter);
  const small = { fontSize: 11, padding: '3px 10px', borderRadius: 4, cursor: 'pointer', background: 'transparent', color: theme.textMuted, border: `1px solid ${theme.border}` };
  return (
    <div data-testid="takeover-chat" style={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0, background: theme.bg }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '10px 14px', borderBottom: `1px solid ${theme.border}` }}>
        <span style={{ fontSize: 11, fontWeight: 700, padding: '2px 6px', borderRadius: 4, color, background: `${color}20` }}>{adapter}</span>
        <span style={{ width: 6, height: 6, borderRadius: '50%', background: statusColor(chat.status) }} />
        <span data-testid="takeover-status" style={{ fontSize: 11, color: theme.textMuted }}>
          {chat.status}
        </span>
        {onClose && (
          <button type="button" data-testid="takeover-close" onClick={onClose} style={{ marginLeft: 'auto', background: 'none', border: 'none', color: theme.textMuted, cursor: 'pointer', fontSize: 14 }}>
            x
          </button>
        )}
      </div>
      <div data-testid="takeover-conversation" style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: 14, display: 'flex', flexDirection: 'column', gap: 8 }}>
        {chat.entries.map((entry, index) => (
          <ChatBubble key={index} entry={entry} />
        ))}
        {chat.waiting && chat.streamText !== '' && (
          <div
            data-testid="takeover-streaming"
            style={{ alignSelf: 'flex-start', maxWidth: '85%', padding: '8px 10px', borderRadius: 8, background: theme.surface, border: `1px solid ${theme.border}`, fontSize: 13, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}
          >
            {chat.streamText}
            <span style={{ opacity: 0.5, animation: 'pulse 1s infinite' }}>|</span>
          </div>
        )}
        <div ref={end} />
      </div>
      <div style={{ padding: '8px 14px', borderTop: `1px solid ${theme.border}` }}>
        <textarea
          data-testid="takeover-input"
          rows={2}
          value={input}
          disabled={!enabled}
          placeholder={enabled ? 'Send a message...' : `Chat is ${chat.status}`}
          onChange={(event) => setInput(event.target.value)}
          onKeyDown={onKeyDown}
          style={{ width: '100%', boxSizing: 'border-box', resize: 'none', fontSize: 13, padding: 8, background: theme.surface, color: theme.text, border: `1px solid ${theme.border}`, borderRadius: 6, opacity: enabled ? 1 : 0.5 }}
        />
        <div style={{ display: 'flex', gap: 6, marginTop: 6 }}>
          <button type="button" data-testid="takeover-pause" onClick={() => post('pause')} style={small}>
            Pause
          </button>
          <button type="button" data-testid="takeover-detach" onClick={() => post('detach')} style={small}>
            Detach
          </button>
          <button
            type="button"
            data-testid="takeover-complete"
            onClick={() => post('complete')}
            style={{ ...small, marginLeft: 'auto', background: theme.accent, color: '#fff', border: `1px solid ${theme.accent}` }}
          >
            Complete + Verify
          </button>
        </div>
        <div style={{ fontSize: 10, color: theme.textDim, marginTop: 6 }}>Enter to send, Shift+Enter for newline, {modKeyLabel}+. to pause</div>
      </div>
    </div>
  );
}
