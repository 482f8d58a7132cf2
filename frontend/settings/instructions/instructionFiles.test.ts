import { describe, expect, it } from 'vitest';
import { contextFileSlug, editorLanguageOf, fileIconOf, formatFileSize, newFileNameRefusal, readInstructions } from './instructionFiles';

describe('a context file on its card', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
  ])('%i bytes read %s', (bytes, shown) => {
    expect(formatFileSize(bytes)).toBe(shown);
  });

  it.each([
    ['CLAUDE.md', 'markdown', 'Md'],
    ['settings.json', 'json', '{}'],
    ['NOTES.MD', 'plaintext', 'Tx'],
    ['rules.txt', 'plaintext', 'Tx'],
    ['md', 'plaintext', 'Tx'],
  ])('%s opens as %s with the icon %s', (name, language, icon) => {
    expect(editorLanguageOf(name)).toBe(language);
    expect(fileIconOf(name)).toBe(icon);
  });

  it('names its test ids by a slug of ASCII letters and digits', () => {
    expect(contextFileSlug('CLAUDE.md')).toBe('CLAUDE-md');
    expect(contextFileSlug('my notes_v2.é.md')).toBe('my-notes-v2---md');
  });

  it('reads an answer without a mode as managed and drops files without a name', () => {
    expect(readInstructions({ files: [{ name: 'A.md', size: 3 }, { size: 1 }], unified: 'x' })).toEqual({
      files: [{ name: 'A.md', path: 'A.md', content: '', source: 'custom', lastModified: undefined, size: 3 }],
      unified: 'x',
      syncMode: 'managed',
    });
  });
});

describe('the name of a file the user adds', () => {
  const listed = ['CLAUDE.md', 'AGENTS.md'];
  it.each<[string, string | null]>([
    ['NOTES.md', null],
    ['.cursorrules', null],
    ['../NOTES.md', 'Use a bare file name, without folders.'],
    ['docs/NOTES.md', 'Use a bare file name, without folders.'],
    ['..\\NOTES.md', 'Use a bare file name, without folders.'],
    ['..', 'Use a bare file name, without folders.'],
    ['.', 'Use a bare file name, without folders.'],
    ['a\0b', 'Use a bare file name, without folders.'],
    ['n'.repeat(255), null],
    ['é'.repeat(128), 'The file name is too long.'],
    ['CLAUDE.md', 'That file is already in the list.'],
    ['claude.md', null],
  ])('%j', (name, refusal) => {
    expect(newFileNameRefusal(name, listed)).toBe(refusal);
  });
});
