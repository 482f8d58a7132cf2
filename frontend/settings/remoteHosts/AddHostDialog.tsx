import { type CSSProperties, useEffect, useRef } from 'react';
import { createPortal } from 'react-dom';
import { theme } from '../../shell/theme';
import { fieldInputStyle, fieldLabelStyle } from '../fieldStyles';
import { dialogStyles, rowButtonStyle } from './dialogStyles';
import type { HostForm } from './remoteHostModel';
import { ModalFrame } from '../../shell/ui/ModalFrame';

export interface AddHostDialogProps {
  form: HostForm;
  onChange: (form: HostForm) => void;
  error: string | null;
  adding: boolean;
  onSubmit: () => void;
  onClose: () => void;
}

const styles = {
  grid: { display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 12 },
  wide: { gridColumn: '1 / -1' },
  mono: { ...fieldInputStyle, fontFamily: theme.fontMono },
  note: { textTransform: 'none', fontWeight: 400, letterSpacing: 0 },
  error: {
    marginTop: 12,
    padding: '8px 10px',
    borderRadius: 8,
    fontSize: 12,
    color: theme.error,
    background: `${theme.error}14`,
    border: `1px solid ${theme.error}40`,
  },
  buttons: { display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 16 },
  submit: { ...rowButtonStyle, background: theme.accent, color: '#000', border: 'none', fontWeight: 600, padding: '6px 14px' },
} satisfies Record<string, CSSProperties>;

/** The add-host dialog: the form is the section's, so typed values survive closing it. */
export function AddHostDialog({ form, onChange, error, adding, onSubmit, onClose }: AddHostDialogProps) {
  const overlayRef = useRef<HTMLDivElement>(null);
  useEffect(() => {
    overlayRef.current?.focus();
  }, []);
  const field = (key: keyof HostForm) => ({
    value: form[key],
    onChange: (event: { target: { value: string } }) => onChange({ ...form, [key]: event.target.value }),
  });

  // On the page's body, so no section's stacking order can cover it.
  return createPortal(
    <ModalFrame
      backdropStyle={dialogStyles.overlay}
      backdrop={{
        ref: overlayRef,
        tabIndex: -1,
        'data-testid': 'add-host-modal',
        onKeyDown: (event) => {
          if (event.key === 'Escape') onClose();
        },
      }}
      onOutsideClick={onClose}
      insideClicks="bubble"
      panelStyle={dialogStyles.panel}
      panel={{ role: 'dialog', 'aria-label': 'Add Remote Host' }}
    >
      <div style={dialogStyles.header}>
        <div>
          <h3 style={dialogStyles.title}>Add Remote Host</h3>
          <div style={dialogStyles.subtitle}>SSH connection for remote agent execution</div>
        </div>
        <button type="button" aria-label="Close" style={dialogStyles.close} onClick={onClose}>
          ×
        </button>
      </div>
      <div style={styles.grid}>
        <label>
          <span style={fieldLabelStyle}>Label</span>
          <input data-testid="host-label-input" style={fieldInputStyle} placeholder="My dev server" {...field('label')} />
        </label>
        <label>
          <span style={fieldLabelStyle}>Host / IP</span>
          <input
            data-testid="host-address-input"
            style={fieldInputStyle}
            placeholder="dev.example.com"
            {...field('host')}
          />
        </label>
        <label>
          <span style={fieldLabelStyle}>Port</span>
          <input data-testid="host-port-input" type="number" style={styles.mono} placeholder="22" {...field('port')} />
        </label>
        <label>
          <span style={fieldLabelStyle}>User</span>
          <input data-testid="host-user-input" style={fieldInputStyle} placeholder="ubuntu" {...field('user')} />
        </label>
        <label style={styles.wide}>
          <span style={fieldLabelStyle}>
            Identity File <span style={styles.note}>(optional -- leave blank to use SSH agent)</span>
          </span>
          <input
            data-testid="host-identity-input"
            style={styles.mono}
            placeholder="~/.ssh/id_ed25519"
            {...field('identityFile')}
          />
        </label>
      </div>
      {error && <div style={styles.error}>{error}</div>}
      <div style={styles.buttons}>
        <button type="button" style={rowButtonStyle} onClick={onClose}>
          Cancel
        </button>
        <button type="button" data-testid="host-submit-button" style={styles.submit} disabled={adding} onClick={onSubmit}>
          {adding ? 'Adding...' : 'Add Host'}
        </button>
      </div>
    </ModalFrame>,
    document.body,
  );
}
