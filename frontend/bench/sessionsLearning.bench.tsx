// The sessions view's detail pane opening a run transcript of 5,000 messages against one of 50,
// and the learning panel's reading of one output chunk with a full 64,000-character buffer
// against a 1,000-character one, each pair in one run so their ratio holds on a noisy machine.
// `npx vitest bench --run bench/sessionsLearning.bench.tsx`.
import { createRoot } from 'react-dom/client';
import { flushSync } from 'react-dom';
import { bench, describe } from 'vitest';
import { bufferLimit, type Commentary, takeOutput } from '../missions/learning/learningCommentary';
import { RunDetail } from '../missions/sessions/SessionDetails';
import type { TranscriptMessage } from '../missions/sessions/SessionDisplay';
import type { SessionRun } from '../missions/sessions/sessionRules';

const run: SessionRun = {
  id: 'run-bench',
  adapter: 'claude',
  isCloud: false,
  cloudModel: null,
  status: 'completed',
  startedAt: '2026-01-01T00:00:00.000Z',
  endedAt: '2026-01-01T00:10:00.000Z',
  taskId: 'task-bench',
  taskTitle: 'A long run',
  goalTitle: null,
  messageCount: 0,
  tokensIn: 1200,
  tokensOut: 3400,
  pipelineRole: 'implement',
  errorMessage: null,
};

function transcript(count: number): TranscriptMessage[] {
  return Array.from({ length: count }, (_, index) => ({
    role: index % 3 === 0 ? 'user' : 'agent',
    content: `Line ${index}: reading the parser and its tests, then changing one function.`,
    timestamp: '2026-01-01T00:00:00.000Z',
  }));
}

function openDetail(messages: TranscriptMessage[]) {
  const container = document.createElement('div');
  const root = createRoot(container);
  flushSync(() => root.render(<RunDetail run={run} messages={messages} loading={false} followed={false} anyFollowed={false} onFollow={() => undefined} onStopFollowing={() => undefined} />));
  root.unmount();
}

const long = transcript(5000);
const short = transcript(50);

describe('a run transcript opened in the detail pane', () => {
  bench('5,000 messages', () => openDetail(long), { iterations: 2, warmupIterations: 0, time: 0 });
  bench('50 messages', () => openDetail(short), { iterations: 20, warmupIterations: 2, time: 0 });
});

function commentaryWith(length: number): Commentary {
  const filler = 'Working through the files one by one. '.repeat(Math.ceil(length / 38)).slice(0, length - 120);
  const buffer = `${filler}\n**What You Are Building**: a cache\n**Approach**: tests first\n`;
  return { buffers: new Map([['run-1', buffer.slice(-length)]]), entries: [] };
}

const chunk = 'Reading cache.ts and its tests.\n';
const full = commentaryWith(bufferLimit);
const small = commentaryWith(1000);

describe('the learning panel reading one output chunk', () => {
  bench('with a full 64,000-character buffer', () => {
    full.entries = takeOutput(full, 'run-1', chunk);
  });
  bench('with a 1,000-character buffer', () => {
    small.entries = takeOutput(small, 'run-1', chunk);
  });
});
