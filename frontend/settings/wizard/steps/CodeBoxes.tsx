// Six one-digit boxes for the e-mailed code; the focus moves on as digits arrive.
import { type ClipboardEvent, useEffect, useRef } from 'react';
import { theme } from '../../../shell/theme';
import { type CodeChange, codeLength, focusAfterBackspace, pasteIntoBoxes, typeIntoBox } from '../codeEntry';
import { accentWhileFocusedClass } from '../wizardStyles';

export interface CodeBoxesProps {
  code: string;
  onChange: (code: string, complete: boolean) => void;
  onEnter: () => void;
}

const boxes = Array.from({ length: codeLength }, (_, index) => index);

export function CodeBoxes({ code, onChange, onEnter }: CodeBoxesProps) {
  const inputs = useRef<Array<HTMLInputElement | null>>([]);
  useEffect(() => inputs.current[0]?.focus(), []);

  const apply = (change: CodeChange | null) => {
    if (!change) return;
    onChange(change.code, change.complete);
    if (change.focus !== undefined) inputs.current[change.focus]?.focus();
  };

  const paste = (event: ClipboardEvent<HTMLInputElement>) => {
    event.preventDefault();
    apply(pasteIntoBoxes(event.clipboardData.getData('text')));
  };

  return (
    <div style={{ display: 'flex', justifyContent: 'center', gap: 8, marginTop: 16 }} data-testid="wizard-code-inputs">
      {boxes.map((box) => {
        const digit = code[box] ?? '';
        return (
          <input
            key={box}
            className={digit ? accentWhileFocusedClass : undefined}
            ref={(element) => {
              inputs.current[box] = element;
            }}
            data-testid={`wizard-code-digit-${box}`}
            aria-label={`Digit ${box + 1}`}
            inputMode="numeric"
            autoComplete={box === 0 ? 'one-time-code' : 'off'}
            value={digit}
            onChange={(event) => apply(typeIntoBox(code, box, event.target.value))}
            onPaste={paste}
            onKeyDown={(event) => {
              if (event.key === 'Backspace') {
                const previous = focusAfterBackspace(code, box);
                if (previous !== undefined) inputs.current[previous]?.focus();
              } else if (event.key === 'Enter' && code.length === codeLength) {
                onEnter();
              }
            }}
            style={{
              width: 44,
              height: 52,
              boxSizing: 'border-box',
              padding: 0,
              borderRadius: 10,
              border: `1px solid ${digit ? theme.accent : theme.border}`,
              outline: 'none',
              background: theme.bg,
              color: theme.text,
              fontFamily: theme.fontMono,
              fontSize: 22,
              fontWeight: 700,
              textAlign: 'center',
            }}
          />
        );
      })}
    </div>
  );
}
