// The frame a modal dialog is drawn in: a layer over the page with the dialog's panel on it. Each
// dialog keeps its own look, names, focus and keys; the frame owns what a click outside the panel
// does, the one thing every dialog wrote again.
import type { CSSProperties, HTMLAttributes, ReactNode, Ref } from 'react';

type DataAttributes = { [name: `data-${string}`]: string | undefined };

export interface ModalFrameProps {
  /** The layer's look: position, colour, blur, and how it places the panel. */
  backdropStyle: CSSProperties;
  /** The layer's other attributes: test id, `data-modal-open`, a key handler, a ref to focus. */
  backdrop?: Omit<HTMLAttributes<HTMLDivElement>, 'style' | 'onClick'> & DataAttributes & { ref?: Ref<HTMLDivElement> };
  /** What a click on the layer outside the panel does; nothing when absent. */
  onOutsideClick?: () => void;
  /**
   * 'stop': a click inside the panel goes no further than the panel, so nothing above it (the
   * layer, the document's handlers) sees it. 'bubble': it goes on, and the layer acts only on a
   * click on the layer itself.
   */
  insideClicks: 'stop' | 'bubble';
  panelStyle: CSSProperties;
  /** The panel's other attributes: role, ARIA names, test id. */
  panel?: Omit<HTMLAttributes<HTMLElement>, 'style' | 'onClick'> & DataAttributes & { ref?: Ref<HTMLElement> };
  panelElement?: 'div' | 'section';
  children: ReactNode;
  /** Drawn on the layer after the panel, outside it (a dialog opened over this one). */
  besidePanel?: ReactNode;
}

export function ModalFrame({
  backdropStyle,
  backdrop,
  onOutsideClick,
  insideClicks,
  panelStyle,
  panel,
  panelElement: Panel = 'div',
  children,
  besidePanel,
}: ModalFrameProps) {
  return (
    <div
      {...backdrop}
      style={backdropStyle}
      onClick={(event) => {
        if (insideClicks === 'bubble' && event.target !== event.currentTarget) return;
        onOutsideClick?.();
      }}
    >
      <Panel
        {...(panel as HTMLAttributes<HTMLDivElement>)}
        style={panelStyle}
        onClick={insideClicks === 'stop' ? (event) => event.stopPropagation() : undefined}
      >
        {children}
      </Panel>
      {besidePanel}
    </div>
  );
}
