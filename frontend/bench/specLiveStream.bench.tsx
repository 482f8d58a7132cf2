// The live stream of a 200 KB design document that arrives in 2,000 pieces, one a millisecond (faster than
// a growing text can be drawn): the time from the first piece until the last is drawn, against
// drawing the whole text once in the same run. `npx vitest bench --run bench/specLiveStream.bench.tsx`.
import { createRoot } from 'react-dom/client';
import { bench, describe, vi } from 'vitest';
import { type LiveEventListener, useEventStreamStore } from '../shell/eventStream';
import { loadMarkdownRenderer, MarkdownView } from '../shell/ui/MarkdownView';
import { SpecLiveStream } from '../goals/specViewer/SpecLiveStream';

vi.mock('../shell/apiFetch', () => ({ apiFetch: async () => new Response('{}') }));

// Markdown is drawn as a document, as it is once the page has fetched its renderer after start.
await loadMarkdownRenderer();

const pieces = 2000;
// Only the last piece completes it, so it shows once that piece is drawn.
const ending = 'The end of the design document.';
const paragraph =
  'The service keeps each order in one row and answers every list request from an index on its status. ';
function specText(): string {
  const lines: string[] = [];
  for (let section = 0; lines.join('\n').length < 200_000; section++) {
    lines.push(`## Section ${section}`, '', paragraph.repeat(4), '', `- item ${section}`, `- \`code ${section}\``, '');
  }
  return `${lines.join('\n').slice(0, 200_000 - ending.length - 2)}\n\n${ending}`;
}
const text = specText();
const pieceLength = Math.ceil(text.length / pieces);
const nextTask = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

let listener: LiveEventListener | undefined;
useEventStreamStore.setState({
  onEvent: (added) => {
    listener = added;
    return () => {
      listener = undefined;
    };
  },
});

async function drawn(container: HTMLElement, last: string): Promise<void> {
  while (!container.textContent?.includes(last)) await nextTask();
}

describe('a 200 KB design document', () => {
  bench(
    'streamed in 2,000 pieces until the last is drawn',
    async () => {
      const container = document.createElement('div');
      const root = createRoot(container);
      root.render(<SpecLiveStream specId="spec-bench" />);
      await drawn(container, 'Waiting for first output...');
      for (let piece = 0; piece < pieces; piece++) {
        const data = text.slice(piece * pieceLength, (piece + 1) * pieceLength);
        setTimeout(() => listener?.({ type: 'agent:stdout', runId: 'spec-bench', data }), piece);
      }
      await drawn(container, ending);
      root.unmount();
    },
    { iterations: 2, warmupIterations: 0, time: 0 },
  );

  bench(
    'drawn once',
    async () => {
      const container = document.createElement('div');
      const root = createRoot(container);
      root.render(<MarkdownView content={text} />);
      await drawn(container, ending);
      root.unmount();
    },
    { iterations: 2, warmupIterations: 0, time: 0 },
  );
});
