import { describe, expect, it } from 'vitest';
import { detectEditorLanguage } from './editorLanguage';
import { closeTab, type EditorTab, fileKind, openTab, type TabsState } from './editorTabRules';
import { filesOfTree, quickOpenMatches } from './quickOpenMatch';

const clean = (path: string): EditorTab => ({ path, content: `${path} text`, savedContent: `${path} text` });
const dirty = (path: string): EditorTab => ({ path, content: 'typed', savedContent: `${path} text` });
const paths = (state: TabsState) => state.tabs.map((tab) => tab.path);
const tabsOf = (count: number, make = clean) => Array.from({ length: count }, (_, index) => make(`f${index}.ts`));

describe('detectEditorLanguage', () => {
  it.each([
    ['page.htm', 'plaintext'],
    ['page.html', 'html'],
    ['Dockerfile', 'dockerfile'],
    ['docker/DOCKERFILE', 'dockerfile'],
    ['makefile', 'makefile'],
    ['MakeFile', 'makefile'],
    ['GNUmakefile', 'plaintext'],
    ['.gitignore', 'plaintext'],
    ['release.tar.gz', 'plaintext'],
    ['tool.mjs', 'plaintext'],
    ['src/App.TSX', 'typescript'],
    ['icon.svg', 'xml'],
    ['Cargo.toml', 'ini'],
    ['lib.hpp', 'cpp'],
  ])('%s gives %s', (path, language) => {
    expect(detectEditorLanguage(path)).toBe(language);
  });

  it.each([
    ['a.svg', 'image'],
    ['b.PNG', 'image'],
    ['c.htm', 'html'],
    ['d.html', 'html'],
    ['e.ts', 'text'],
    ['svg', 'text'],
  ])('%s is a %s file', (path, kind) => {
    expect(fileKind(path)).toBe(kind);
  });
});

describe('opening a file', () => {
  it('appends a new file as the active tab, and makes an open one active with its own text', () => {
    const state: TabsState = { tabs: [dirty('a.ts'), clean('b.ts')], active: 1 };
    const added = { path: 'c.ts', content: 'new', savedContent: 'new' };
    expect(openTab(state, 'c.ts', 'new')).toEqual({ tabs: [...state.tabs, added], active: 2 });
    const reopened = openTab(state, 'a.ts', 'changed on disk');
    expect(reopened).toEqual({ tabs: state.tabs, active: 0 });
  });

  it.each<[string, EditorTab[], number | null, number]>([
    ['the active tab when it is clean', tabsOf(10), 4, 4],
    [
      'the first clean tab when the active one has unsaved text',
      [...tabsOf(3, dirty), ...tabsOf(7).map((tab, index) => ({ ...tab, path: `g${index}.ts` }))],
      1,
      3,
    ],
    ['the first clean tab when none is active', tabsOf(10), null, 0],
  ])('with ten tabs the eleventh takes the place of %s', (_case, tabs, active, place) => {
    const opened = openTab({ tabs, active }, 'new.ts', 'new');
    if (opened === 'full') throw new Error('nothing opened');
    expect(opened.tabs).toHaveLength(10);
    expect(opened.active).toBe(place);
    expect(opened.tabs[place]).toEqual({ path: 'new.ts', content: 'new', savedContent: 'new' });
    // Every tab with unsaved text is still there.
    for (const tab of tabs.filter((each) => each.content !== each.savedContent)) {
      expect(opened.tabs).toContainEqual(tab);
    }
  });

  it('opens nothing when all ten tabs hold unsaved text', () => {
    expect(openTab({ tabs: tabsOf(10, dirty), active: 2 }, 'new.ts', 'new')).toBe('full');
  });
});

describe('closing a tab', () => {
  const five: TabsState = { tabs: ['1', '2', '3', '4', '5'].map((name) => clean(`${name}.ts`)), active: 2 };

  it.each<[string, TabsState, number, string[], number | null]>([
    ['the active third of five', five, 2, ['1.ts', '2.ts', '4.ts', '5.ts'], 1],
    ['the first while the third is active', five, 0, ['2.ts', '3.ts', '4.ts', '5.ts'], 1],
    ['one right of the active tab', five, 4, ['1.ts', '2.ts', '3.ts', '4.ts'], 2],
    ['the active first tab', { ...five, active: 0 }, 0, ['2.ts', '3.ts', '4.ts', '5.ts'], 0],
    ['the only tab', { tabs: [clean('a.ts')], active: 0 }, 0, [], null],
  ])('%s', (_case, state, index, left, active) => {
    const closed = closeTab(state, index);
    expect(paths(closed)).toEqual(left);
    expect(closed.active).toBe(active);
  });
});

describe('quick open', () => {
  const tree = [
    { path: 'README.md', type: 'file' },
    {
      path: 'src',
      type: 'directory',
      children: [
        { path: 'src/app.ts', type: 'file' },
        { path: 'src/lib', type: 'directory', children: [{ path: 'src/lib/a pts.ts', type: 'file' }] },
      ],
    },
    { path: 'zeta.txt', type: 'file' },
  ];

  it('lists the files depth first in the answer order, without the folders', () => {
    expect(filesOfTree(tree)).toEqual(['README.md', 'src/app.ts', 'src/lib/a pts.ts', 'zeta.txt']);
  });

  it.each([
    ['letters in order but apart', 'apts', ['src/app.ts', 'src/lib/a pts.ts']],
    ['a substring in any case', 'README', ['README.md']],
    ['a trailing blank', 'a ', ['src/lib/a pts.ts']],
    ['letters out of order', 'stpa', []],
  ])('%s', (_case, query, matched) => {
    expect(quickOpenMatches(filesOfTree(tree), query)).toEqual(matched);
  });

  it('shows the first 50 in list order, with or without a query', () => {
    const files = Array.from({ length: 80 }, (_, index) => `dir/file${index}.ts`);
    expect(quickOpenMatches(files, '')).toEqual(files.slice(0, 50));
    expect(quickOpenMatches(files, 'ts')).toEqual(files.slice(0, 50));
  });
});
