// A mission's live output: 2,000 stdout chunks, one a millisecond, into the bar open on its running
// panel (which keeps the last 500, joins and renders them as Markdown) until the last one is drawn,
// against the same chunks into the closed bar, which only keeps them, in the same run. The ratio
// shows the join and render following the chunks, not the panel's 1-s and 3-s ticks.
// `npx vitest bench --run bench/missionOutput.bench.tsx`.
import { createRoot } from 'react-dom/client';
import { bench, describe, vi } from 'vitest';
import { loadMarkdownRenderer } from '../shell/ui/MarkdownView';
import { type LiveEventListener, useEventStreamStore } from '../shell/eventStream';
import { freshMissionRun, useMissionStore } from '../shell/missionStore';
import { MissionBar } from '../missions/MissionBar';

vi.mock('../shell/apiFetch', () => ({ apiFetch: async () => new Response('{}') }));

// Markdown is drawn as a document, as it is once the page has fetched its renderer after start.
await loadMarkdownRenderer();

const chunks = 2000;
const missionId = 'mission-bench';
const chunkText = (index: number) =>
  `Step ${index}: read \`src/cache/entry${index}.ts\` and **checked** the eviction order against the index.\n`;
const lastChunk = chunkText(chunks - 1);
// The last chunk as the Markdown render shows it (code and emphasis marks gone).
const lastDrawn = `src/cache/entry${chunks - 1}.ts and checked`;
const nextTask = () => new Promise<void>((resolve) => setImmediate(resolve));

let listener: LiveEventListener | undefined;
useEventStreamStore.setState({
  onEvent: (added) => {
    listener = added;
    return () => {
      listener = undefined;
    };
  },
});

function startRunning(barOpen: boolean): void {
  useMissionStore.setState({
    barOpen,
    tabs: [
      {
        id: 'tab-bench',
        run: { ...freshMissionRun(), phase: 'running', missionId, intent: 'Explain the cache', startedAt: Date.now() },
      },
    ],
    activeTabId: 'tab-bench',
  });
}

const keptLast = () => {
  const run = useMissionStore.getState().tabs[0]?.run;
  return run?.outputLines[run.outputLines.length - 1];
};

async function streamInto(barOpen: boolean): Promise<void> {
  startRunning(barOpen);
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  root.render(<MissionBar />);
  while (!listener) await nextTask();
  for (let index = 0; index < chunks; index++) {
    setTimeout(() => listener?.({ type: 'agent:stdout', runId: missionId, data: chunkText(index) }), index);
  }
  const done = barOpen
    ? () => container.textContent?.includes(lastDrawn) === true
    : () => keptLast() === lastChunk;
  while (!done()) await nextTask();
  root.unmount();
  container.remove();
}

describe('2,000 stdout chunks of a running mission', () => {
  bench('into the open running panel', () => streamInto(true), { iterations: 2, warmupIterations: 0, time: 0 });
  bench('into the closed bar', () => streamInto(false), { iterations: 2, warmupIterations: 0, time: 0 });
});
