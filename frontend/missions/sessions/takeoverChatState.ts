// The take-over chat's conversation, built from the sidecar's chat events of its task.
import type { LiveEvent } from '../../shell/eventStream';

export interface ChatEntry {
  role: string;
  content: string;
  ts: string;
  toolUse?: { tool: string; input: string };
  toolResult?: { tool: string; output: string };
}

export interface ChatState {
  entries: ChatEntry[];
  waiting: boolean;
  streamText: string;
  status: string;
  /** Set once a `chat:status` event arrived, so a later start answer does not overrule it. */
  statusFromEvent: boolean;
  /** The user's own line, already in the list, whose `chat:message` the sidecar sends back to every listener. */
  echoDue: string | null;
}

export const initialChatState: ChatState = { entries: [], waiting: false, streamText: '', status: 'connecting', statusFromEvent: false, echoDue: null };

export const toolInputShown = 200;
export const toolOutputShown = 500;

function textOf(event: LiveEvent, key: string): string {
  const value = event[key];
  return typeof value === 'string' ? value : value === undefined || value === null ? '' : String(value);
}

/** One live event applied to the chat of `taskId`; other tasks' events change nothing. */
export function applyChatEvent(state: ChatState, taskId: string, event: LiveEvent, now: () => string = () => new Date().toISOString()): ChatState {
  if (event.taskId !== taskId) return state;
  const ts = textOf(event, 'ts');
  switch (event.type) {
    case 'chat:message': {
      const role = textOf(event, 'role');
      const content = textOf(event, 'content');
      if (role === 'user' && state.echoDue !== null && content === state.echoDue) return { ...state, echoDue: null };
      const entries = [...state.entries, { role, content, ts }];
      return role === 'agent' ? { ...state, entries, waiting: false, streamText: '' } : { ...state, entries };
    }
    case 'chat:stream':
      return { ...state, waiting: true, streamText: state.streamText + textOf(event, 'delta') };
    case 'chat:tool_use':
      return { ...state, entries: [...state.entries, { role: 'agent', content: '', ts, toolUse: { tool: textOf(event, 'tool'), input: textOf(event, 'input') } }] };
    case 'chat:tool_result':
      return { ...state, entries: [...state.entries, { role: 'agent', content: '', ts, toolResult: { tool: textOf(event, 'tool'), output: textOf(event, 'output') } }] };
    case 'chat:status':
      return { ...state, status: textOf(event, 'status'), statusFromEvent: true };
    case 'chat:error':
      return { ...state, entries: [...state.entries, { role: 'agent', content: `Error: ${textOf(event, 'message')}`, ts: now() }], waiting: false, echoDue: null };
    default:
      return state;
  }
}

/** The start request's outcome: "active" only on a 2xx answer; an earlier `chat:status` wins. */
export function applyStartAnswer(state: ChatState, answer: { ok: boolean; error?: string }, now: () => string = () => new Date().toISOString()): ChatState {
  const failed = answer.ok
    ? state
    : { ...state, entries: [...state.entries, { role: 'agent', content: `Error: ${answer.error ?? 'the chat did not start.'}`, ts: now() }] };
  if (state.statusFromEvent) return failed;
  return { ...failed, status: answer.ok ? 'active' : 'paused' };
}

/** The user's line goes into the list and the chat waits; null when nothing is to be sent. */
export function beginSending(state: ChatState, input: string, now: () => string = () => new Date().toISOString()): { state: ChatState; message: string } | null {
  const message = input.trim();
  if (message === '' || state.waiting) return null;
  return { state: { ...state, entries: [...state.entries, { role: 'user', content: message, ts: now() }], waiting: true, echoDue: message }, message };
}

/** A send over HTTP that was not taken ends the waiting with an error line. */
export function sendRefused(state: ChatState, error: string, now: () => string = () => new Date().toISOString()): ChatState {
  return { ...state, entries: [...state.entries, { role: 'agent', content: `Error: ${error}`, ts: now() }], waiting: false, echoDue: null };
}
