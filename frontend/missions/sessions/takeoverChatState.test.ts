import { describe, expect, it } from 'vitest';
import type { LiveEvent } from '../../shell/eventStream';
import { applyChatEvent, applyStartAnswer, beginSending, type ChatState, initialChatState, sendRefused } from './takeoverChatState';

const now = () => 'NOW';
const play = (events: LiveEvent[], state: ChatState = initialChatState) =>
  events.reduce((current, event) => applyChatEvent(current, 'task-1', event, now), state);

describe('the take-over conversation', () => {
  it('collects deltas in the provisional text until the agent message ends them as one entry', () => {
    const streaming = play([1, 2, 3].map((n) => ({ type: 'chat:stream', taskId: 'task-1', delta: `d${n} ` })));
    expect(streaming).toMatchObject({ entries: [], waiting: true, streamText: 'd1 d2 d3 ' });
    const done = play([{ type: 'chat:message', taskId: 'task-1', role: 'agent', content: 'd1 d2 d3', ts: 'T' }], streaming);
    expect(done).toMatchObject({ entries: [{ role: 'agent', content: 'd1 d2 d3', ts: 'T' }], waiting: false, streamText: '' });
  });

  it('keeps waiting after an "assistant" message and ignores other tasks', () => {
    const state = play(
      [
        { type: 'chat:stream', taskId: 'task-1', delta: 'x' },
        { type: 'chat:message', taskId: 'task-1', role: 'assistant', content: 'partial' },
        { type: 'chat:message', taskId: 'task-2', role: 'agent', content: 'elsewhere' },
        { type: 'chat:status', taskId: 'task-2', status: 'paused' },
      ],
      { ...initialChatState, status: 'active' },
    );
    expect(state).toMatchObject({ waiting: true, streamText: 'x', status: 'active', entries: [{ role: 'assistant', content: 'partial' }] });
  });

  it('appends tool lines and errors as agent entries', () => {
    const state = play([
      { type: 'chat:tool_use', taskId: 'task-1', tool: 'Read', input: 'i'.repeat(250), ts: 'T1' },
      { type: 'chat:tool_result', taskId: 'task-1', tool: 'Read', output: 'o', ts: 'T2' },
      { type: 'chat:stream', taskId: 'task-1', delta: 'kept' },
      { type: 'chat:error', taskId: 'task-1', message: 'agent crashed' },
    ]);
    expect(state.entries).toEqual([
      { role: 'agent', content: '', ts: 'T1', toolUse: { tool: 'Read', input: 'i'.repeat(250) } },
      { role: 'agent', content: '', ts: 'T2', toolResult: { tool: 'Read', output: 'o' } },
      { role: 'agent', content: 'Error: agent crashed', ts: 'NOW' },
    ]);
    expect(state).toMatchObject({ waiting: false, streamText: 'kept' });
  });
});

describe('starting and sending', () => {
  it.each([
    [{ ok: true }, 'active', []],
    [{ ok: false, error: 'Task not found' }, 'paused', ['Error: Task not found']],
  ])('a start answer %o makes the chat %s', (answer, status, lines) => {
    const state = applyStartAnswer(initialChatState, answer, now);
    expect(state.status).toBe(status);
    expect(state.entries.map((entry) => entry.content)).toEqual(lines);
  });

  it('lets a status event that came first win over the start answer', () => {
    const early = play([{ type: 'chat:status', taskId: 'task-1', status: 'detached' }]);
    expect(applyStartAnswer(early, { ok: true }, now).status).toBe('detached');
  });

  it('sends the trimmed text, refuses blanks and a second line while waiting', () => {
    expect(beginSending(initialChatState, '   ', now)).toBeNull();
    const sent = beginSending(initialChatState, '  hello \n', now);
    expect(sent).toMatchObject({ message: 'hello', state: { waiting: true, entries: [{ role: 'user', content: 'hello', ts: 'NOW' }] } });
    expect(beginSending(sent!.state, 'again', now)).toBeNull();
    expect(sendRefused(sent!.state, 'Chat is busy', now)).toMatchObject({ waiting: false, entries: [{}, { content: 'Error: Chat is busy' }] });
  });

  it("shows the user's own line once when the sidecar sends it back, and a line sent from elsewhere like it", () => {
    const sent = beginSending({ ...initialChatState, status: 'active' }, 'add a test', now)!;
    const state = play(
      [
        { type: 'chat:message', taskId: 'task-1', role: 'user', content: 'add a test', ts: 'T1' },
        { type: 'chat:message', taskId: 'task-1', role: 'agent', content: 'done', ts: 'T2' },
        { type: 'chat:message', taskId: 'task-1', role: 'user', content: 'add a test', ts: 'T3' },
      ],
      sent.state,
    );
    expect(state.entries.map((entry) => [entry.role, entry.content])).toEqual([
      ['user', 'add a test'],
      ['agent', 'done'],
      ['user', 'add a test'],
    ]);
    // A send that was refused gets no echo: a later line of the same text from elsewhere is shown.
    const refused = sendRefused(beginSending(initialChatState, 'again', now)!.state, 'Chat is busy', now);
    expect(play([{ type: 'chat:message', taskId: 'task-1', role: 'user', content: 'again', ts: 'T4' }], refused).entries).toHaveLength(3);
  });
});
