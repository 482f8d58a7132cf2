// The board's dialog for rejecting a task with a comment. It closes only once the rejection is
// accepted and its comment went back to the agent; otherwise it stays with the reason: a refusal
// keeps the comment for another try, an agent that could not start again is said, with nothing
// left to send.
import { useState } from 'react';
import { theme } from '../../shell/theme';
import { postRejection, refusalText, rerunFailure } from './taskActions';
import { ModalFrame } from '../../shell/ui/ModalFrame';

export interface RejectTaskDialogProps {
  taskId: string;
  comment: string;
  onCommentChange: (comment: string) => void;
  /** Closes the dialog and clears the comment. */
  onClose: () => void;
  /** After every answer, accepted or not. */
  onAnswered: () => void;
}

export function RejectTaskDialog({ taskId, comment, onCommentChange, onClose, onAnswered }: RejectTaskDialogProps) {
  const [error, setError] = useState<string | null>(null);
  const [sending, setSending] = useState(false);
  const [rejected, setRejected] = useState(false);
  const blank = comment.trim() === '';

  const reject = async () => {
    if (blank || sending || rejected) return;
    setSending(true);
    setError(null);
    try {
      const response = await postRejection(taskId, comment);
      const refusal = await refusalText(response.clone(), 'reject');
      const notRerun = await rerunFailure(response);
      onAnswered();
      if (refusal !== null) setError(refusal);
      else if (notRerun !== null) {
        setRejected(true);
        setError(notRerun);
      } else onClose();
    } catch {
      // Nothing answered: the dialog stays as it is.
    } finally {
      setSending(false);
    }
  };

  return (
    <ModalFrame
      backdropStyle={{
        position: 'fixed',
        inset: 0,
        zIndex: 1000,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: 'rgba(0, 0, 0, 0.6)',
        backdropFilter: 'blur(12px)',
      }}
      backdrop={{ 'data-testid': 'reject-task-veil' }}
      onOutsideClick={onClose}
      insideClicks="stop"
      panelStyle={{
        width: 420,
        padding: 20,
        borderRadius: 14,
        background: theme.elevated,
        border: `1px solid ${theme.borderStrong}`,
        boxShadow: '0 24px 64px rgba(0, 0, 0, 0.5)',
        animation: `modalIn 200ms ${theme.easeFast}`,
      }}
      panel={{ role: 'dialog', 'aria-label': 'Reject Task' }}
    >
      <h2 style={{ margin: 0, fontSize: 15, color: theme.text }}>Reject Task</h2>
      <textarea
        autoFocus
        value={comment}
        onChange={(event) => onCommentChange(event.target.value)}
        placeholder="Describe what needs to change..."
        style={{
          boxSizing: 'border-box',
          width: '100%',
          height: 100,
          marginTop: 12,
          padding: 10,
          resize: 'vertical',
          borderRadius: 8,
          background: theme.bg,
          border: `1px solid ${theme.border}`,
          color: theme.text,
          fontFamily: theme.fontSans,
          fontSize: 13,
        }}
      />
      {error && (
        <div role="alert" style={{ marginTop: 8, fontSize: 12, color: theme.error }}>
          {error}
        </div>
      )}
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 12 }}>
        <button
          type="button"
          onClick={onClose}
          style={{ padding: '6px 14px', borderRadius: 8, background: 'transparent', border: `1px solid ${theme.border}`, color: theme.textMuted, cursor: 'pointer' }}
        >
          Cancel
        </button>
        <button
          type="button"
          disabled={blank || rejected}
          onClick={() => void reject()}
          style={{
            padding: '6px 14px',
            borderRadius: 8,
            background: `${theme.error}20`,
            border: `1px solid ${theme.error}40`,
            color: theme.error,
            fontWeight: 600,
            cursor: blank || rejected ? 'default' : 'pointer',
            opacity: blank || rejected ? 0.4 : 1,
          }}
        >
          Reject
        </button>
      </div>
    </ModalFrame>
  );
}
