// The six boxes of the e-mail code: what typing, emptying and pasting make of the code, and where
// the focus goes. Box k shows the k-th digit of the code.
export const codeLength = 6;
const lastBox = codeLength - 1;

export interface CodeChange {
  code: string;
  /** The box to focus next, if the focus moves. */
  focus?: number;
  /** The code is whole: verification starts. */
  complete: boolean;
}

const changed = (code: string, focus?: number): CodeChange => ({ code, focus, complete: code.length === codeLength });

/**
 * Box `box` now holds `typed`. The last digit typed takes the box's place in the code; an emptied
 * box drops its digit and the later ones close up. Only non-digits typed: null, nothing changes.
 */
export function typeIntoBox(code: string, box: number, typed: string): CodeChange | null {
  const digits = typed.replace(/\D/g, '');
  if (digits === '' && typed !== '') return null;
  const characters = code.split('');
  if (digits === '') characters.splice(box, 1);
  else if (box < characters.length) characters[box] = digits.slice(-1);
  else characters.push(digits.slice(-1));
  const next = characters.join('').slice(0, codeLength);
  return changed(next, digits !== '' && box < lastBox ? box + 1 : undefined);
}

/** A paste into any box: its first six digits become the whole code. Without a digit: null. */
export function pasteIntoBoxes(pasted: string): CodeChange | null {
  const digits = pasted.replace(/\D/g, '').slice(0, codeLength);
  if (digits === '') return null;
  return changed(digits, Math.min(digits.length, lastBox));
}

/** Backspace in an empty box goes back one box; in the first box, or on a digit, it stays. */
export function focusAfterBackspace(code: string, box: number): number | undefined {
  return box > 0 && (code[box] ?? '') === '' ? box - 1 : undefined;
}
