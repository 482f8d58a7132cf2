import { type CSSProperties, useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { theme } from '../../shell/theme';
import { dialogStyles } from './dialogStyles';
import { type SshConfigHost, sshEntryLine } from './remoteHostModel';
import { ModalFrame } from '../../shell/ui/ModalFrame';

export interface SshConfigHostPickerProps {
  hosts: SshConfigHost[];
  onChoose: (host: SshConfigHost) => void;
  onClose: () => void;
}

const styles = {
  hint: { margin: '0 0 12px', fontSize: 12, color: theme.textMuted },
  row: {
    display: 'block',
    width: '100%',
    textAlign: 'left',
    marginBottom: 6,
    padding: '8px 10px',
    borderRadius: 8,
    border: `1px solid ${theme.border}`,
    background: theme.bgSubtle,
    color: theme.text,
    cursor: 'pointer',
  },
  alias: { fontSize: 13, fontWeight: 600 },
  line: { fontFamily: theme.fontMono, fontSize: 11, color: theme.textMuted },
} satisfies Record<string, CSSProperties>;

/** The entries of the user's SSH configuration; a click fills the add-host form with one. */
export function SshConfigHostPicker({ hosts, onChoose, onClose }: SshConfigHostPickerProps) {
  const overlayRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    overlayRef.current?.focus();
  }, []);
  // On the page's body, so no section's stacking order can cover it.
  return createPortal(
    <ModalFrame
      backdropStyle={dialogStyles.overlay}
      backdrop={{
        ref: overlayRef,
        tabIndex: -1,
        onKeyDown: (event) => {
          if (event.key === 'Escape') onClose();
        },
      }}
      onOutsideClick={onClose}
      insideClicks="bubble"
      panelStyle={dialogStyles.panel}
      panel={{ role: 'dialog', 'aria-label': 'SSH Config Hosts' }}
    >
      <div style={dialogStyles.header}>
        <h3 style={dialogStyles.title}>SSH Config Hosts</h3>
        <button type="button" aria-label="Close" style={dialogStyles.close} onClick={onClose}>
          ×
        </button>
      </div>
      <p style={styles.hint}>Select a host to pre-fill the Add Host form.</p>
      {hosts.map((host, index) => (
        <button key={`${host.alias}-${index}`} type="button" style={styles.row} onClick={() => onChoose(host)}>
          <div style={styles.alias}>{host.alias}</div>
          <div style={styles.line}>{sshEntryLine(host)}</div>
          {host.identityFile && <div style={styles.line}>{host.identityFile}</div>}
        </button>
      ))}
    </ModalFrame>,
    document.body,
  );
}
