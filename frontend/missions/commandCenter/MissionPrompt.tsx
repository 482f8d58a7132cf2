// The one-line mission launcher over the scene (key M): the intent alone, with the sidecar's defaults.
import { useEffect, useRef, useState } from 'react';
import { theme } from '../../shell/theme';
import { launchMission } from './commandCenterRequests';
import { glassLook, KeyHint } from './HudParts';
import { ModalFrame } from '../../shell/ui/ModalFrame';

export const closeAfterSuccessMs = 800;

export function MissionPrompt({ onClose }: { onClose: () => void }) {
  const [intent, setIntent] = useState('');
  const [sending, setSending] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [sent, setSent] = useState(false);
  const field = useRef<HTMLInputElement | null>(null);
  const busy = useRef(false);
  const closeLater = useRef<ReturnType<typeof setTimeout> | null>(null);
  const close = useRef(onClose);
  close.current = onClose;

  // The prompt is mounted each time it opens, so it opens empty and focused.
  useEffect(() => {
    field.current?.focus();
    return () => {
      if (closeLater.current) clearTimeout(closeLater.current);
    };
  }, []);
  // A disabled field loses focus; it gets it back for the next try.
  useEffect(() => {
    if (!sending) field.current?.focus();
  }, [sending]);

  const submit = async () => {
    const trimmed = intent.trim();
    if (trimmed === '' || busy.current) return;
    busy.current = true;
    setSending(true);
    setError(null);
    const refusal = await launchMission(trimmed);
    if (refusal === null) {
      setSent(true);
      closeLater.current = setTimeout(() => close.current(), closeAfterSuccessMs);
    } else {
      setError(refusal);
    }
    busy.current = false;
    setSending(false);
  };

  const border = sent ? `${theme.success}40` : error ? `${theme.error}40` : 'rgba(255,255,255,0.06)';
  return (
    <ModalFrame
      backdropStyle={{ position: 'fixed', inset: 0, zIndex: 20, background: 'rgba(0,0,0,0.4)', display: 'flex', alignItems: 'center', justifyContent: 'center', pointerEvents: 'auto' }}
      backdrop={{ 'data-testid': 'mission-prompt-backdrop' }}
      onOutsideClick={onClose}
      insideClicks="stop"
      panelStyle={{
        ...glassLook,
        borderRadius: 8,
        boxShadow: `${glassLook.boxShadow}, 0 0 40px rgba(255, 184, 0, 0.08)`,
        width: 520,
        maxWidth: 'calc(100% - 48px)',
        padding: 14,
        boxSizing: 'border-box',
        display: 'flex',
        flexDirection: 'column',
        gap: 10,
      }}
      panel={{ role: 'dialog', 'aria-label': 'Mission', 'data-testid': 'mission-prompt' }}
    >
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
        <span style={{ color: theme.accent, fontSize: 10, fontWeight: 700, letterSpacing: '0.12em' }}>KESTRUNE MISSION</span>
        <span style={{ display: 'flex', alignItems: 'center', gap: 6, fontSize: 9, color: theme.textDim }}>
          <KeyHint name="Enter" /> submit <KeyHint name="Esc" /> close
        </span>
      </div>
      <input
        ref={field}
        type="text"
        value={intent}
        disabled={sending}
        placeholder="Describe what you want to build or research..."
        onChange={(event) => setIntent(event.target.value)}
        onKeyDown={(event) => {
          if (event.key === 'Enter' && !event.shiftKey) {
            event.preventDefault();
            void submit();
          } else if (event.key === 'Escape') {
            event.preventDefault();
            event.stopPropagation();
            onClose();
          }
        }}
        style={{
          background: 'rgba(0,0,0,0.3)',
          border: `1px solid ${border}`,
          borderRadius: 4,
          color: theme.text,
          fontFamily: theme.fontMono,
          fontSize: 12,
          padding: '9px 10px',
          outline: 'none',
        }}
      />
      {sending || error || sent ? (
        <div data-testid="mission-prompt-status" role={error ? 'alert' : 'status'} style={{ fontSize: 10, color: sending ? theme.accent : error ? theme.error : theme.success }}>
          {sending ? 'Kestruning...' : error ? error : 'Mission kestruned'}
        </div>
      ) : null}
    </ModalFrame>
  );
}
