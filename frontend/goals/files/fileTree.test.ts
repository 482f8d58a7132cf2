import { describe, expect, it } from 'vitest';
import { theme } from '../../shell/theme';
import { fileTypeColors } from './FileIcon';
import { readTree, renamedPath, sizeText } from './fileTree';

describe('size texts', () => {
  it.each([
    [undefined, null],
    [0, null],
    [1, '1B'],
    [1024, '1024B'],
    [1536, '2KB'],
    [1025, '1KB'],
    [1024 * 1024, '1024KB'],
    [3 * 1024 * 1024 + 1, '3MB'],
    [5.1 * 1024 * 1024 * 1024, '5.1GB'],
  ])('%s bytes show %s', (size, text) => expect(sizeText(size)).toBe(text));
});

describe('the path a rename leads to', () => {
  it.each([
    ['src/a.ts', ' b.ts ', 'src/b.ts'],
    ['a.ts', 'b.ts', 'b.ts'],
    ['src/a.ts', 'a.ts', null],
    ['src/a.ts', '   ', null],
    ['src/lib', 'core', 'src/core'],
  ])('%s renamed to "%s" gives %s', (oldPath, typed, next) => expect(renamedPath(oldPath, typed)).toBe(next));
});

describe('fileTypeColors', () => {
  it.each([
    ['ts', '#3178C6'],
    ['tsx', '#3178C6'],
    ['md', '#707080'],
    ['svg', '#FFB13B'],
    ['TS', theme.textDim],
    ['.ts', theme.textDim],
    ['toString', theme.textDim],
    [undefined, theme.textDim],
  ])('%s takes %s', (extension, colour) => expect(fileTypeColors(extension)).toBe(colour));
});

describe('reading a tree answer', () => {
  it('keeps the fields of good entries and drops entries without a name or path', () => {
    expect(
      readTree([
        { name: 'src', path: 'src', type: 'directory', children: [{ name: 'a.ts', path: 'src/a.ts', type: 'file', extension: 'ts', size: 3 }] },
        { name: 'nameless', type: 'file' },
        'junk',
      ]),
    ).toEqual([
      {
        name: 'src',
        path: 'src',
        type: 'directory',
        children: [{ name: 'a.ts', path: 'src/a.ts', type: 'file', extension: 'ts', size: 3, children: undefined }],
        extension: undefined,
        size: undefined,
      },
    ]);
  });
});
