import { describe, expect, it } from 'vitest';
import { focusAfterBackspace, pasteIntoBoxes, typeIntoBox } from './codeEntry';

describe('typing into the code boxes', () => {
  it.each([
    ['a digit into the first box', '', 0, '4', { code: '4', focus: 1, complete: false }],
    ['a digit over a digit keeps the new one', '123', 1, '27', { code: '173', focus: 2, complete: false }],
    ['a digit beyond the end is appended', '12', 4, '9', { code: '129', focus: 5, complete: false }],
    ['the sixth digit completes the code, the focus stays', '12345', 5, '6', { code: '123456', focus: undefined, complete: true }],
    ['the third of six emptied: the later digits close up', '123456', 2, '', { code: '12456', focus: undefined, complete: false }],
    ['a letter with a digit keeps the digit', '', 0, 'a7', { code: '7', focus: 1, complete: false }],
  ])('%s', (_case, code, box, typed, expected) => {
    expect(typeIntoBox(code, box, typed)).toEqual(expected);
  });

  it('ignores a letter', () => {
    expect(typeIntoBox('12', 2, 'x')).toBeNull();
    expect(typeIntoBox('12', 1, '2x')).toEqual({ code: '12', focus: 2, complete: false });
  });
});

describe('pasting into the code boxes', () => {
  it.each([
    ['six digits fill every box', '123456', { code: '123456', focus: 5, complete: true }],
    ['three digits fill the first three, the focus on the fourth', '123', { code: '123', focus: 3, complete: false }],
    ['digits among other text, at most six', 'Code: 98-76-54-32', { code: '987654', focus: 5, complete: true }],
  ])('%s', (_case, pasted, expected) => {
    expect(pasteIntoBoxes(pasted)).toEqual(expected);
  });

  it('does nothing without a digit', () => {
    expect(pasteIntoBoxes('no code here')).toBeNull();
  });
});

describe('backspace', () => {
  it.each([
    ['in an empty box goes back one', '12', 2, 1],
    ['on a digit stays', '123', 2, undefined],
    ['in the first box stays', '', 0, undefined],
  ])('%s', (_case, code, box, focus) => {
    expect(focusAfterBackspace(code, box)).toBe(focus);
  });
});
