import { afterEach, expect, it, vi } from 'vitest';
import { useHealthStore } from './healthStore';

afterEach(() => {
  vi.unstubAllGlobals();
});

it('keeps the newest answer when an earlier request finishes last', async () => {
  const answers: Array<(response: Response) => void> = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(() => new Promise<Response>((resolve) => answers.push(resolve))),
  );
  const answer = (version: string) =>
    new Response(JSON.stringify({ status: 'ok', version }), { status: 200 });

  const { load } = useHealthStore.getState();
  const first = load();
  const second = load();
  answers[1]?.(answer('new'));
  await second;
  answers[0]?.(answer('old'));
  await first;

  expect(useHealthStore.getState().state).toEqual({
    phase: 'ready',
    health: { status: 'ok', version: 'new' },
  });
});
