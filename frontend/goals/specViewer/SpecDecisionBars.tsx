// The decisions on a design document: approve or reject (and write again) one that waits for review, revise
// an approved one with feedback. A refused decision is reported and leaves the feedback in place.
import { type CSSProperties, useState } from 'react';
import type { Spec } from '../../shell/records/goalWorkspaceRecords';
import { theme } from '../../shell/theme';
import { type ActionOutcome, approveSpec, rejectSpec, reviseSpec } from '../goalsList/goalsRequests';

export interface DecisionBarProps {
  spec: Spec;
  /** Called once the decision was taken. */
  onDone: () => void;
  /** The text of a refused decision. */
  onFailed: (message: string) => void;
}

const barButton: CSSProperties = {
  padding: '5px 14px',
  borderRadius: 6,
  fontSize: 12,
  fontWeight: 600,
  cursor: 'pointer',
};

function FeedbackForm({
  label,
  placeholder,
  confirmLabel,
  tint,
  confirmColor,
  confirmText,
  send,
  onClose,
}: {
  label: string;
  placeholder: string;
  confirmLabel: string;
  tint: string;
  confirmColor: string;
  confirmText: string;
  send: (comment: string) => Promise<void>;
  onClose: () => void;
}) {
  const [feedback, setFeedback] = useState('');
  const [submitting, setSubmitting] = useState(false);
  const [focused, setFocused] = useState(false);
  const comment = feedback.trim();
  const submit = () => {
    if (comment === '' || submitting) return;
    setSubmitting(true);
    void send(comment).finally(() => setSubmitting(false));
  };
  return (
    <div style={{ background: tint, padding: '12px 16px', display: 'grid', gap: 8 }}>
      <label style={{ fontSize: 12, color: theme.textMuted, display: 'grid', gap: 6 }}>
        {label}
        <textarea
          // The form opens to be written in.
          autoFocus
          value={feedback}
          placeholder={placeholder}
          onChange={(event) => setFeedback(event.target.value)}
          onFocus={() => setFocused(true)}
          onBlur={() => setFocused(false)}
          style={{
            minHeight: 72,
            resize: 'vertical',
            background: theme.bgSubtle,
            color: theme.text,
            border: `1px solid ${focused ? theme.accent : theme.border}`,
            borderRadius: 6,
            padding: 8,
            fontSize: 12,
            fontFamily: theme.fontSans,
            outline: 'none',
          }}
        />
      </label>
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8 }}>
        <button
          type="button"
          style={{ ...barButton, background: 'transparent', color: theme.textMuted, border: `1px solid ${theme.border}` }}
          onClick={onClose}
        >
          Cancel
        </button>
        <button
          type="button"
          disabled={comment === '' || submitting}
          onClick={submit}
          style={{
            ...barButton,
            border: 'none',
            color: confirmText,
            background: comment !== '' && !submitting ? confirmColor : `${confirmColor}40`,
            opacity: submitting ? 0.6 : 1,
            cursor: comment === '' || submitting ? 'default' : 'pointer',
          }}
        >
          {submitting ? 'Submitting...' : confirmLabel}
        </button>
      </div>
    </div>
  );
}

function reported(outcome: ActionOutcome, { onDone, onFailed }: Omit<DecisionBarProps, 'spec'>) {
  if (outcome.ok) onDone();
  else if (outcome.error) onFailed(outcome.error);
}

export function SpecReviewBar({ spec, onDone, onFailed }: DecisionBarProps) {
  const [rejecting, setRejecting] = useState(false);
  if (rejecting) {
    return (
      <FeedbackForm
        label="What needs to change?"
        placeholder="Describe what the spec should do differently..."
        confirmLabel="Reject and regenerate"
        tint={`${theme.error}06`}
        confirmColor={theme.error}
        confirmText="#fff"
        send={async (comment) => reported(await rejectSpec(spec, comment), { onDone, onFailed })}
        onClose={() => setRejecting(false)}
      />
    );
  }
  return (
    <div
      style={{ background: `${theme.accent}08`, padding: '10px 16px', display: 'flex', alignItems: 'center', gap: 8 }}
    >
      <span style={{ flex: 1, fontSize: 12, color: theme.textMuted }}>
        Review this spec and approve to continue the pipeline.
      </span>
      <button
        type="button"
        style={{ ...barButton, background: theme.success, color: '#000', border: 'none' }}
        onClick={() => void approveSpec(spec.id).then((outcome) => reported(outcome, { onDone, onFailed }))}
      >
        Approve
      </button>
      <button
        type="button"
        style={{ ...barButton, background: 'transparent', color: theme.error, border: `1px solid ${theme.error}40` }}
        onClick={() => setRejecting(true)}
      >
        Reject
      </button>
    </div>
  );
}

export function SpecReviseBar({ spec, onDone, onFailed }: DecisionBarProps) {
  const [revising, setRevising] = useState(false);
  if (revising) {
    return (
      <FeedbackForm
        label="What should change in this spec?"
        placeholder="e.g. Add pagination to the API, use WebSocket instead of polling..."
        confirmLabel="Revise and regenerate"
        tint={`${theme.accent}06`}
        confirmColor={theme.accent}
        confirmText="#000"
        send={async (comment) => reported(await reviseSpec(spec.id, comment), { onDone, onFailed })}
        onClose={() => setRevising(false)}
      />
    );
  }
  return (
    <div
      style={{ background: `${theme.success}06`, padding: '10px 16px', display: 'flex', alignItems: 'center', gap: 8 }}
    >
      <span style={{ width: 6, height: 6, borderRadius: '50%', background: theme.success }} />
      <span style={{ flex: 1, fontSize: 12, color: theme.textMuted }}>Approved</span>
      <button
        type="button"
        style={{ ...barButton, background: 'transparent', color: theme.textMuted, border: `1px solid ${theme.border}` }}
        onClick={() => setRevising(true)}
      >
        Revise with feedback
      </button>
    </div>
  );
}
