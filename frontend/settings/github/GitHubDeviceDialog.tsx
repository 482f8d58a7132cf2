// The code the user enters on GitHub's page while the section polls for the authorisation.
import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { createPortal } from 'react-dom';
import { openExternalUrl } from '../../shell/openExternalUrl';
import { theme } from '../../shell/theme';
import { dialogStyles, rowButtonStyle } from '../remoteHosts/dialogStyles';
import { Spinner } from '../SettingsControls';
import type { GitHubDeviceCode } from './gitHubModel';
import { ModalFrame } from '../../shell/ui/ModalFrame';

const copiedMs = 2000;

const styles = {
  backdrop: { ...dialogStyles.overlay, fontFamily: theme.fontSans },
  panel: { ...dialogStyles.panel, width: 420, padding: 24, textAlign: 'center' },
  title: { margin: '0 0 6px', fontSize: 16, fontWeight: 600 },
  line: { margin: '0 0 18px', fontSize: 12, color: theme.textMuted },
  code: { margin: '0 0 18px', fontFamily: theme.fontMono, fontSize: 28, fontWeight: 700, letterSpacing: '0.2em' },
  buttons: { display: 'flex', justifyContent: 'center', gap: 8, marginBottom: 16 },
  open: { ...rowButtonStyle, padding: '7px 14px', background: theme.accent, border: 'none', color: '#000', fontWeight: 600 },
  copy: { ...rowButtonStyle, padding: '7px 14px' },
  waiting: { display: 'flex', alignItems: 'center', justifyContent: 'center', gap: 8, marginBottom: 14, fontSize: 12, color: theme.textMuted },
  cancel: { ...rowButtonStyle, color: theme.textMuted },
} satisfies Record<string, CSSProperties>;

export interface GitHubDeviceDialogProps {
  code: GitHubDeviceCode;
  polling: boolean;
  onCancel: () => void;
}

export function GitHubDeviceDialog({ code, polling, onCancel }: GitHubDeviceDialogProps) {
  const [copied, setCopied] = useState(false);
  const copiedTimer = useRef<ReturnType<typeof setTimeout>>(undefined);
  useEffect(() => () => clearTimeout(copiedTimer.current), []);

  const copy = async () => {
    try {
      await navigator.clipboard.writeText(code.user_code);
    } catch {
      return;
    }
    setCopied(true);
    clearTimeout(copiedTimer.current);
    copiedTimer.current = setTimeout(() => setCopied(false), copiedMs);
  };

  return createPortal(
    <ModalFrame
      backdropStyle={styles.backdrop}
      backdrop={{ 'data-modal-open': '' }}
      onOutsideClick={onCancel}
      insideClicks="bubble"
      panelStyle={styles.panel}
      panel={{
        role: 'dialog',
        'aria-modal': 'true',
        'aria-labelledby': 'github-device-title',
        'data-testid': 'github-device-dialog',
      }}
    >
      <h2 id="github-device-title" style={styles.title}>
        Connect GitHub
      </h2>
      <p style={styles.line}>Enter this code on GitHub to authorize Kestrune.</p>
      <div style={styles.code} data-testid="github-user-code">
        {code.user_code}
      </div>
      <div style={styles.buttons}>
        <button type="button" style={{ ...styles.copy, color: copied ? theme.success : theme.text }} onClick={() => void copy()}>
          {copied ? 'Copied' : 'Copy Code'}
        </button>
        <button type="button" style={styles.open} onClick={() => openExternalUrl(code.verification_uri)}>
          Open GitHub
        </button>
      </div>
      {polling && (
        <div style={styles.waiting}>
          <Spinner />
          Waiting for authorization...
        </div>
      )}
      <button type="button" style={styles.cancel} onClick={onCancel}>
        Cancel
      </button>
    </ModalFrame>,
    document.body,
  );
}
