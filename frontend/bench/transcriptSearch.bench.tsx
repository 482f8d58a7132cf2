// A transcript of 500 messages of 2 KB each: typing a search until the filtered list is drawn,
// against drawing the unfiltered list once in the same run.
// `npx vitest bench --run bench/transcriptSearch.bench.tsx`.
import { fireEvent } from '@testing-library/react';
import { act } from 'react';
import { createRoot } from 'react-dom/client';
import { bench, describe, vi } from 'vitest';
import { useEventStreamStore } from '../shell/eventStream';
import { TranscriptViewer } from '../goals/goalDetail/TranscriptViewer';

const messageCount = 500;
const words = 'the agent reads the request, plans a change and runs the tests again ';
// Every tenth message names the searched word, so the filter keeps fifty.
const messages = Array.from({ length: messageCount }, (_, index) => ({
  id: `m${index}`,
  role: index % 3 === 0 ? 'user' : 'assistant',
  content: `${index % 10 === 0 ? 'migration ' : ''}${words.repeat(Math.ceil(2048 / words.length))}`.slice(0, 2048),
}));

vi.mock('../shell/apiFetch', () => ({
  apiFetch: async () => new Response(JSON.stringify(messages), { headers: { 'content-type': 'application/json' } }),
}));
useEventStreamStore.setState({ onEvent: () => () => undefined });
(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

async function opened() {
  const container = document.createElement('div');
  document.body.append(container);
  const root = createRoot(container);
  await act(async () => root.render(<TranscriptViewer runId="run-bench" adapter="claude" onClose={() => undefined} />));
  while (container.querySelectorAll('[data-testid="transcript-message"]').length < messageCount) await act(nextTask);
  return {
    container,
    close: () => {
      act(() => root.unmount());
      container.remove();
    },
  };
}

const runs = 5;
// The warm-up opens a viewer for each timed search, so a search's time holds only the filtering and
// the drawing of what it keeps.
const readyViewers: Array<Awaited<ReturnType<typeof opened>>> = [];

describe('a transcript of 500 messages of 2 KB', () => {
  bench(
    'typing a search until the filtered list is drawn',
    async () => {
      if (readyViewers.length === 0) {
        for (let viewer = 0; viewer <= runs; viewer++) readyViewers.push(await opened());
      }
      const viewer = readyViewers.pop();
      if (!viewer) throw new Error('no viewer left to search in');
      const box = viewer.container.querySelector('input') as HTMLInputElement;
      let typed = '';
      for (const letter of 'migration') {
        typed += letter;
        act(() => {
          fireEvent.change(box, { target: { value: typed } });
        });
      }
      if (viewer.container.querySelectorAll('[data-testid="transcript-message"]').length !== messageCount / 10)
        throw new Error('the filter did not keep the fifty messages');
      viewer.close();
    },
    { iterations: runs, warmupIterations: 1, time: 0 },
  );

  bench(
    'drawing the unfiltered list',
    async () => {
      (await opened()).close();
    },
    { iterations: runs, warmupIterations: 1, time: 0 },
  );
});
