// The layer that quick open and search in files show in: over the whole window, with their box
// near the top. A click on the layer outside the box closes it.
import type { CSSProperties, ReactNode } from 'react';
import { createPortal } from 'react-dom';
import { theme } from '../../shell/theme';
import { ModalFrame } from '../../shell/ui/ModalFrame';

const layer: CSSProperties = {
  position: 'fixed',
  inset: 0,
  zIndex: 200,
  display: 'flex',
  justifyContent: 'center',
  alignItems: 'flex-start',
  paddingTop: '18vh',
  boxSizing: 'border-box',
  background: 'rgba(0,0,0,0.6)',
  backdropFilter: 'blur(8px)',
};

const box: CSSProperties = {
  maxWidth: 'calc(100vw - 32px)',
  display: 'flex',
  flexDirection: 'column',
  overflow: 'hidden',
  background: theme.surface,
  border: `1px solid ${theme.border}`,
  borderRadius: 12,
  boxShadow: '0 24px 48px rgba(0,0,0,0.5)',
  color: theme.text,
};

export interface FinderOverlayProps {
  label: string;
  width: number;
  onClose: () => void;
  children: ReactNode;
}

export function FinderOverlay({ label, width, onClose, children }: FinderOverlayProps) {
  return createPortal(
    <ModalFrame
      backdropStyle={layer}
      backdrop={{ 'data-modal-open': '' }}
      onOutsideClick={onClose}
      insideClicks="bubble"
      panelStyle={{ ...box, width }}
      panel={{ role: 'dialog', 'aria-label': label }}
    >
      {children}
    </ModalFrame>,
    document.body,
  );
}
