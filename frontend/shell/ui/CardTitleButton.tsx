// A card's title as a real button: the keyboard's way to what a click anywhere on the card does.
// The card keeps its own click for the mouse; the button's click goes no further, so the action
// runs once.
import type { CSSProperties, ReactNode } from 'react';

const plain: CSSProperties = {
  display: 'block',
  width: '100%',
  minWidth: 0,
  margin: 0,
  padding: 0,
  border: 'none',
  background: 'none',
  color: 'inherit',
  font: 'inherit',
  textAlign: 'start',
  cursor: 'pointer',
};

export interface CardTitleButtonProps {
  onPress: () => void;
  /** For a card that opens and closes in place: whether it is open. */
  expanded?: boolean;
  style?: CSSProperties;
  children: ReactNode;
}

export function CardTitleButton({ onPress, expanded, style, children }: CardTitleButtonProps) {
  return (
    <button
      type="button"
      aria-expanded={expanded}
      style={{ ...plain, ...style }}
      onClick={(event) => {
        event.stopPropagation();
        onPress();
      }}
    >
      {children}
    </button>
  );
}
