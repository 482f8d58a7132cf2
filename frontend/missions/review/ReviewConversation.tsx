// The Conversation tab: questions about the change go to the agent that made it. The first one
// starts a chat on the sidecar, later ones are sent into it; the agent's replies arrive as the
// chat's live events of the task and show here.
import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { pathSegment } from '../../shell/apiPath';
import { type LiveEvent, useEventStreamStore } from '../../shell/eventStream';
import type { ReviewQueueItem } from '../../shell/reviewStore';
import { theme } from '../../shell/theme';
import { headingStyle } from './QualityGateSummary';
import { sendJson } from './reviewRequests';

export interface ReviewChatMessage {
  role: 'human' | 'agent';
  content: string;
}

export const quickQuestions = [
  'Why did you choose this approach?',
  'What alternatives did you consider?',
  'Are there any edge cases not covered?',
  'What is the performance impact of this change?',
  'Does this introduce any breaking changes?',
] as const;

export const replyingText = 'The agent is replying...';
export const failedText = 'Failed to send message. The agent may not be running.';
/** The most lines kept; older ones drop off the top. */
export const mostChatMessages = 200;

const capped = (list: ReviewChatMessage[]) => (list.length > mostChatMessages ? list.slice(-mostChatMessages) : list);

/** The line a chat event of the task adds to the pane, if any. */
export function replyOf(event: LiveEvent, taskId: string): ReviewChatMessage | null {
  if (event.taskId !== taskId) return null;
  if (event.type === 'chat:message' && event.role === 'agent' && typeof event.content === 'string')
    return { role: 'agent', content: event.content };
  if (event.type === 'chat:error')
    return { role: 'agent', content: `Error: ${typeof event.message === 'string' ? event.message : 'the reply failed.'}` };
  return null;
}

export function ReviewConversation({ item }: { item: ReviewQueueItem }) {
  const [messages, setMessages] = useState<ReviewChatMessage[]>([]);
  const [input, setInput] = useState('');
  const [sending, setSending] = useState(false);
  const [replying, setReplying] = useState(false);
  const startedRef = useRef(false);
  const sendingRef = useRef(false);
  const areaRef = useRef<HTMLDivElement>(null);

  const taskId = item.targetId;
  useEffect(() => {
    const store = useEventStreamStore.getState();
    const stop = store.onEvent((event) => {
      const reply = replyOf(event, taskId);
      if (reply === null) return;
      setReplying(false);
      setMessages((list) => capped([...list, reply]));
    });
    store.send(JSON.stringify({ type: 'chat:subscribe', taskId }));
    return () => {
      stop();
      useEventStreamStore.getState().send(JSON.stringify({ type: 'chat:unsubscribe', taskId }));
    };
  }, [taskId]);

  useEffect(() => {
    const area = areaRef.current;
    if (area && typeof area.scrollTo === 'function') area.scrollTo({ top: area.scrollHeight, behavior: 'smooth' });
  }, [messages]);

  const ask = async (text: string) => {
    if (text.trim() === '' || sendingRef.current) return;
    sendingRef.current = true;
    setSending(true);
    setMessages((list) => capped([...list, { role: 'human', content: text }]));
    setInput('');
    const action = startedRef.current ? 'send' : 'start';
    let sent = false;
    try {
      const response = await sendJson(`/api/chat/${pathSegment(item.targetId)}/${action}`, 'POST', { message: text });
      // A refused start leaves the chat not started, so the next question starts it again.
      if (response.ok) {
        startedRef.current = true;
        sent = true;
      }
    } catch {
      sent = false;
    }
    if (sent) setReplying(true);
    else setMessages((list) => capped([...list, { role: 'agent', content: failedText }]));
    sendingRef.current = false;
    setSending(false);
  };

  const blank = input.trim() === '';
  return (
    <div data-testid="review-conversation" style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0 }}>
      <div ref={areaRef} style={{ flex: 1, overflowY: 'auto', padding: 20, display: 'flex', flexDirection: 'column', gap: 10 }}>
        {messages.length === 0 ? (
          <>
            <p style={{ color: theme.textDim, fontSize: 12, margin: 0 }}>
              Start a conversation with the implementing agent. Ask questions about the changes, approach, or alternatives.
            </p>
            <div style={headingStyle}>Quick questions</div>
            {quickQuestions.map((question) => (
              <button key={question} type="button" data-testid="quick-question" onClick={() => void ask(question)} style={quickStyle}>
                {question}
              </button>
            ))}
          </>
        ) : (
          messages.map((message, index) => (
            <div
              key={index}
              data-testid="chat-message"
              data-role={message.role}
              style={{
                padding: '8px 12px',
                borderRadius: 6,
                background: message.role === 'human' ? theme.surfaceHover : theme.bgSubtle,
                borderLeft: `2px solid ${message.role === 'human' ? theme.accent : theme.claude}`,
              }}
            >
              <div style={{ fontSize: 10, color: theme.textDim, marginBottom: 3 }}>{message.role === 'human' ? 'You' : 'Agent'}</div>
              <div style={{ fontSize: 12, color: theme.text, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere' }}>{message.content}</div>
            </div>
          ))
        )}
        {replying && (
          <div data-testid="chat-replying" style={{ fontSize: 11, color: theme.textDim }}>
            {replyingText}
          </div>
        )}
      </div>
      <div style={{ display: 'flex', gap: 8, padding: '10px 20px', borderTop: `1px solid ${theme.border}` }}>
        <input
          type="text"
          data-testid="chat-input"
          value={input}
          placeholder="Ask the agent a question..."
          onChange={(event) => setInput(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.shiftKey) {
              event.preventDefault();
              void ask(input);
            }
          }}
          style={{ flex: 1, background: theme.bg, border: `1px solid ${theme.border}`, borderRadius: 6, color: theme.text, padding: '6px 10px', fontSize: 12 }}
        />
        <button
          type="button"
          disabled={blank || sending}
          onClick={() => void ask(input)}
          style={{ background: theme.accent, color: '#000', border: 'none', borderRadius: 6, padding: '6px 14px', fontSize: 12, fontWeight: 600, opacity: blank || sending ? 0.5 : 1, cursor: blank || sending ? 'default' : 'pointer' }}
        >
          Send
        </button>
      </div>
    </div>
  );
}

const quickStyle: CSSProperties = {
  width: '100%',
  textAlign: 'left',
  background: theme.bgSubtle,
  border: `1px solid ${theme.border}`,
  borderRadius: 6,
  color: theme.textMuted,
  padding: '8px 12px',
  fontSize: 12,
  cursor: 'pointer',
};
