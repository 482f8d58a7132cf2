import { describe, expect, it } from 'vitest';
import { bufferLimit, clampPosition, type Commentary, readStoredPosition, sectionText, takeCompletion, takeOutput } from './learningCommentary';

function newCommentary(): Commentary {
  return { buffers: new Map(), entries: [] };
}

function feed(commentary: Commentary, runId: string, data: string) {
  commentary.entries = takeOutput(commentary, runId, data);
  return commentary.entries;
}

describe('section extraction', () => {
  it.each<[string, string, string | null]>([
    ['**What You Are Building**: a login form\nmore of it', 'What You Are Building', 'a login form\nmore of it'],
    ['**what you are building**\n\n  a form  ', 'What You Are Building', 'a form'],
    ['**What You Are Building:** a form', 'What You Are Building', null],
    ['**Approach**: step one\n## Notes\nnot this', 'Approach', 'step one'],
    ['**Approach**: step one\n**What Changed**: x', 'Approach', 'step one'],
    ['no headings at all', 'Approach', null],
  ])('in %j the section %s is %j', (buffer, heading, expected) => {
    expect(sectionText(buffer, heading)).toBe(expected);
  });
});

describe('the commentary of runs', () => {
  it('builds an entry chunk by chunk and completes it with What Changed', () => {
    const commentary = newCommentary();
    expect(feed(commentary, 'r1', 'Reading files.\n')).toEqual([]);
    expect(feed(commentary, 'r1', '**What You Are Building**: A login form')).toEqual([
      { taskId: 'r1', whatBuilding: 'A login form', approach: null, status: 'building' },
    ]);
    feed(commentary, 'r1', '\n**Approach**: Small steps');
    expect(commentary.entries[0]).toMatchObject({ whatBuilding: 'A login form', approach: 'Small steps', status: 'building' });
    feed(commentary, 'r1', '\n**What Changed**\n- form.tsx');
    expect(commentary.entries[0]).toMatchObject({ whatBuilding: 'A login form', approach: 'Small steps', status: 'complete' });
  });

  it('moves the run that spoke last to the front, even with a chunk without headings', () => {
    const commentary = newCommentary();
    feed(commentary, 'r1', '**Approach**: one');
    feed(commentary, 'r2', '**Approach**: two');
    feed(commentary, 'r1', ' more');
    expect(commentary.entries.map((entry) => entry.taskId)).toEqual(['r1', 'r2']);
    expect(commentary.entries[0]?.approach).toBe('one more');
  });

  it('keeps ten entries, dropping the one updated longest ago; that run comes back from its buffer', () => {
    const commentary = newCommentary();
    for (let run = 1; run <= 11; run++) feed(commentary, `r${run}`, `**Approach**: run ${run}`);
    expect(commentary.entries).toHaveLength(10);
    expect(commentary.entries.some((entry) => entry.taskId === 'r1')).toBe(false);
    feed(commentary, 'r1', ' again');
    expect(commentary.entries[0]).toMatchObject({ taskId: 'r1', approach: 'run 1 again' });
  });

  it('searches only the last 64,000 characters, keeping a section whose heading dropped out', () => {
    const commentary = newCommentary();
    feed(commentary, 'r1', '**What You Are Building**: a cache\n**What Changed**: cache.ts\n');
    expect(commentary.entries[0]?.status).toBe('complete');
    feed(commentary, 'r1', 'x'.repeat(bufferLimit));
    expect(commentary.buffers.get('r1')).toHaveLength(bufferLimit);
    feed(commentary, 'r1', '\n**Approach**: tests first');
    expect(commentary.entries[0]).toEqual({ taskId: 'r1', whatBuilding: 'a cache', approach: 'tests first', status: 'building' });
  });

  it('completes an entry in place at the run\'s end, ignores runs without one and empty chunks', () => {
    const commentary = newCommentary();
    feed(commentary, 'r1', '**Approach**: a');
    feed(commentary, 'r2', '**Approach**: b');
    const before = commentary.entries;
    expect(takeOutput(commentary, 'r1', '')).toBe(before);
    expect(takeCompletion(commentary, 'r3')).toBe(before);
    commentary.entries = takeCompletion(commentary, 'r1');
    expect(commentary.entries.map((entry) => [entry.taskId, entry.status])).toEqual([
      ['r2', 'building'],
      ['r1', 'complete'],
    ]);
    expect(commentary.buffers.has('r1')).toBe(false);
  });
});

describe('the panel position', () => {
  it.each([
    [-50, -10, 1280, 800, { x: 0, y: 0 }],
    [5000, 5000, 1280, 800, { x: 680, y: 680 }],
    [100, 100, 500, 100, { x: 0, y: 0 }],
    [300, 200, 1280, 800, { x: 300, y: 200 }],
  ])('a drag to (%d, %d) in %dx%d is held at %o', (x, y, width, height, expected) => {
    expect(clampPosition(x, y, width, height)).toEqual(expected);
  });

  it.each<[string | null, unknown]>([
    ['{"x":12,"y":34}', { x: 12, y: 34 }],
    ['{"x":"12","y":34}', null],
    ['not json', null],
    [null, null],
  ])('the stored text %s reads as %o', (stored, expected) => {
    expect(readStoredPosition({ getItem: () => stored })).toEqual(expected);
  });
});
