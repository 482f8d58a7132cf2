import { describe, expect, it } from 'vitest';
import type { LiveEvent } from '../../shell/eventStream';
import type { TranscriptMessage } from './SessionDisplay';
import { type DiscoveredSession, type FollowTarget, filterSessions, followEvent, nextSort, runsQuery } from './sessionRules';

function session(id: string, adapter: string, summary: string | null, projectDir: string, gitBranch: string | null): DiscoveredSession {
  return { id, adapter, status: 'found', summary, projectDir, gitBranch, messageCount: 1, tokenEstimate: 1, startedAt: '', lastModifiedAt: '', sourcePath: '', canTakeOver: false };
}

const sessions = [
  session('a', 'claude', 'Fix the Login form', '/work/shop', 'main'),
  session('b', 'gemini', null, '/work/Blog', 'feature/login'),
  session('c', 'codex', 'Tidy up', '/work/tools', null),
  session('d', 'cloud', 'Cloud notes', '/work/notes', null),
];
const ids = (list: DiscoveredSession[]) => list.map((item) => item.id).join('');

describe('the external filter', () => {
  it.each([
    ['all', '', 'abcd'],
    ['all', 'LOGIN', 'ab'],
    ['all', 'blog', 'b'],
    ['all', 'codex', 'c'],
    ['gemini', 'login', 'b'],
    ['claude', '   ', 'a'],
    ['cloud', '', 'd'],
    ['all', ' tidy', ''],
  ])('filter %s with search "%s" keeps %s', (filter, search, expected) => {
    expect(ids(filterSessions(sessions, filter, search))).toBe(expected);
  });
});

describe('the runs query', () => {
  it('names the filter and the trimmed search only when set, then sort, order and limit', () => {
    expect(runsQuery('all', '  ', 'date', 'desc')).toBe('sort=date&order=desc&limit=100');
    expect(runsQuery('cloud', ' fix & test ', 'tokens', 'asc')).toBe('adapter=cloud&q=fix+%26+test&sort=tokens&order=asc&limit=100');
  });

  it('flips the active field and starts another one descending', () => {
    expect(nextSort({ field: 'date', order: 'desc' }, 'tokens')).toEqual({ field: 'tokens', order: 'desc' });
    expect(nextSort({ field: 'tokens', order: 'desc' }, 'tokens')).toEqual({ field: 'tokens', order: 'asc' });
    expect(nextSort({ field: 'tokens', order: 'asc' }, 'tokens')).toEqual({ field: 'tokens', order: 'desc' });
  });
});

describe('following a run', () => {
  const target: FollowTarget = { runId: 'run-1', taskId: 'task-1' };
  const now = () => 'NOW';

  function play(events: LiveEvent[], start: TranscriptMessage[] = [], followed = target) {
    let messages = start;
    const outcomes: string[] = [];
    for (const event of events) {
      const outcome = followEvent(followed, messages, event, now);
      outcomes.push(outcome.kind === 'end' ? `end:${outcome.status}` : outcome.kind);
      if (outcome.kind === 'messages') messages = outcome.messages;
    }
    return { messages, outcomes };
  }

  it('grows the last agent card, starts a new one after the user and ends on completion', () => {
    const { messages, outcomes } = play([
      { type: 'agent:stdout', runId: 'run-1', data: 'one ', ts: 'T1' },
      { type: 'chat:stream', taskId: 'task-1', delta: 'two' },
      { type: 'chat:message', taskId: 'task-1', role: 'user', content: 'hi', ts: 'T2' },
      { type: 'agent:stdout', runId: 'run-1', data: 'three' },
      { type: 'chat:message', taskId: 'task-1', role: 'assistant', content: 'reply' },
      { type: 'agent:stdout', runId: 'run-2', data: 'other run' },
      { type: 'chat:stream', taskId: 'task-2', delta: 'other task' },
      { type: 'task:status_changed', taskId: 'task-1', status: 'running' },
      { type: 'task:status_changed', taskId: 'task-1', status: 'done' },
    ]);
    expect(messages).toEqual([
      { role: 'agent', content: 'one two', timestamp: 'T1' },
      { role: 'hitl', content: 'hi', timestamp: 'T2' },
      { role: 'agent', content: 'three', timestamp: 'NOW' },
      { role: 'agent', content: 'reply', timestamp: 'NOW' },
    ]);
    expect(outcomes.slice(5)).toEqual(['ignore', 'ignore', 'ignore', 'end:done']);
  });

  it('starts a new card when the transcript ends in a message of another role', () => {
    const { messages } = play([{ type: 'agent:stdout', runId: 'run-1', data: 'x' }], [{ role: 'assistant', content: 'old' }]);
    expect(messages).toHaveLength(2);
  });

  it('follows a run without a task by its run id alone', () => {
    const { outcomes } = play(
      [
        { type: 'chat:stream', taskId: '', delta: 'x' },
        { type: 'agent:stdout', runId: 'run-1', data: 'x' },
        { type: 'agent:complete', runId: 'run-1' },
      ],
      [],
      { runId: 'run-1', taskId: null },
    );
    expect(outcomes).toEqual(['ignore', 'messages', 'end:completed']);
  });
});
