// The goal page's modal for one design document: read it as Markdown, search it with every match
// marked, watch a draft stream in from its agent, and approve, reject or revise it. The page owns
// the search and the revise form and sends every decision; the viewer keeps the reject form and
// the streamed text of a draft.
import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { modKeyLabel } from '../../shell/displayHelpers';
import { useEventStreamStore } from '../../shell/eventStream';
import type { Spec } from '../../shell/records/goalWorkspaceRecords';
import { theme } from '../../shell/theme';
import { loadSpecContent } from '../goalsList/goalsRequests';
import { MarkdownView } from '../../shell/ui/MarkdownView';
import { SearchMarks } from '../specViewer/SearchHighlight';
import { countMatches } from '../specViewer/searchText';
import { specSearchAttribute } from '../specViewer/specViewerTypes';
import { GoalStatusBadge } from './goalParts';

export interface GoalSearchHighlightProps {
  text: string;
  search: string;
  activeIdx: number;
}

export function GoalSearchHighlight({ text, search, activeIdx }: GoalSearchHighlightProps) {
  if (search === '') return <>{text}</>;
  return <SearchMarks text={text} search={search} activeIdx={activeIdx} />;
}

export interface GoalSpecViewerProps {
  spec: Spec;
  search: string;
  searchIdx: number;
  onSearchChange: (search: string) => void;
  /** With the number of matches in the shown text, which only the viewer knows for a streamed draft. */
  onSearchCycle: (direction: 'next' | 'prev', matchCount: number) => void;
  onClose: () => void;
  onApprove: () => void;
  onReject: (comment: string) => void;
  onRevise: () => void;
  onReviseCancel: () => void;
  revising: boolean;
  reviseComment: string;
  onReviseCommentChange: (comment: string) => void;
  onReviseSubmit: () => void;
  submitting: boolean;
  /** Counts the rejects that did not go through: each one opens the reject form again. */
  rejectFailures?: number;
}

const section: CSSProperties = { padding: '10px 16px', borderBottom: `1px solid ${theme.border}` };
const textArea: CSSProperties = {
  width: '100%',
  minHeight: 72,
  resize: 'vertical',
  boxSizing: 'border-box',
  background: theme.bgSubtle,
  color: theme.text,
  border: `1px solid ${theme.border}`,
  borderRadius: 6,
  padding: 8,
  fontSize: 12,
  fontFamily: theme.fontSans,
  margin: '6px 0',
};
const plainButton: CSSProperties = {
  background: 'transparent',
  color: theme.textMuted,
  border: `1px solid ${theme.border}`,
  borderRadius: 6,
  fontSize: 11,
  padding: '4px 10px',
  cursor: 'pointer',
};

/** Where cycling goes from `current` among `total` matches; nowhere without a match. */
export function cycledMatch(current: number, total: number, direction: 'next' | 'prev'): number {
  if (total === 0) return current;
  return direction === 'next' ? (current + 1) % total : (current - 1 + total) % total;
}

export function GoalSpecViewer(props: GoalSpecViewerProps) {
  const { spec, search, searchIdx, onSearchChange, onSearchCycle, onClose, revising, submitting } = props;
  const [rejectOpen, setRejectOpen] = useState(false);
  const rejectFailures = props.rejectFailures ?? 0;
  useEffect(() => {
    if (rejectFailures > 0) setRejectOpen(true);
  }, [rejectFailures]);
  const [rejectComment, setRejectComment] = useState('');
  const [streamed, setStreamed] = useState('');
  const [reviseHovered, setReviseHovered] = useState(false);
  const isDraft = spec.status === 'draft';
  const shown = spec.content !== '' ? spec.content : streamed;
  const matches = countMatches(shown, search);

  useEffect(() => {
    if (!isDraft || spec.content !== '') return;
    let current = true;
    void loadSpecContent(spec.id).then((content) => {
      if (current && content) setStreamed(content);
    });
    return () => {
      current = false;
    };
  }, [spec.id, spec.status, spec.content, isDraft]);

  useEffect(() => {
    if (!isDraft) return;
    return useEventStreamStore.getState().onEvent((event) => {
      if (event.type !== 'agent:stdout' || event.runId !== spec.id || typeof event.data !== 'string') return;
      const data = event.data;
      setStreamed((text) => text + data);
    });
  }, [spec.id, isDraft]);

  const rejectFocus = useRef<HTMLTextAreaElement>(null);
  const reviseFocus = useRef<HTMLTextAreaElement>(null);
  useEffect(() => {
    if (rejectOpen) rejectFocus.current?.focus();
  }, [rejectOpen]);
  useEffect(() => {
    if (revising) reviseFocus.current?.focus();
  }, [revising]);

  const trimmedReject = rejectComment.trim();
  const reviseBlocked = props.reviseComment.trim() === '' || submitting;

  let content;
  if (shown !== '' && search === '') content = <MarkdownView content={shown} />;
  else if (shown !== '')
    content = (
      <div style={{ whiteSpace: 'normal', fontSize: 13, lineHeight: 1.7, color: theme.textMuted }}>
        <GoalSearchHighlight text={shown} search={search} activeIdx={searchIdx} />
      </div>
    );
  else if (isDraft)
    content = (
      <div style={{ padding: '24px 0' }}>
        <div style={{ display: 'flex', alignItems: 'center', gap: 8, color: theme.running, fontSize: 13 }}>
          <span
            style={{
              width: 7,
              height: 7,
              borderRadius: '50%',
              background: theme.running,
              animation: 'pulseGlow 1.5s ease-in-out infinite',
            }}
          />
          Generating spec...
        </div>
        <div style={{ color: theme.textFaint, fontSize: 12, marginTop: 4 }}>Waiting for agent output</div>
      </div>
    );
  else if (spec.status === 'failed' && spec.run_error)
    content = (
      <div data-testid="goal-spec-run-error" style={{ padding: '24px 0', color: theme.error, fontSize: 13 }}>
        <div style={{ fontWeight: 550, marginBottom: 6 }}>The agent's run failed:</div>
        <div style={{ fontFamily: theme.fontMono, fontSize: 12, whiteSpace: 'pre-wrap' }}>{spec.run_error}</div>
      </div>
    );
  else content = <div style={{ textAlign: 'center', color: theme.textDim, padding: '24px 0' }}>No content</div>;

  return (
    <div
      data-testid="goal-spec-viewer"
      data-modal-open=""
      onClick={onClose}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 300,
        background: 'rgba(0,0,0,0.6)',
        backdropFilter: 'blur(12px)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        padding: 40,
      }}
    >
      <div
        role="dialog"
        aria-label={spec.title}
        onClick={(event) => event.stopPropagation()}
        style={{
          background: theme.surface,
          border: `1px solid ${theme.border}`,
          borderRadius: 14,
          width: '100%',
          maxWidth: 720,
          maxHeight: '80vh',
          display: 'flex',
          flexDirection: 'column',
          overflow: 'hidden',
          animation: 'modalIn 200ms cubic-bezier(0.16, 1, 0.3, 1)',
        }}
      >
        <div style={{ ...section, display: 'flex', alignItems: 'flex-start', gap: 12 }}>
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ fontSize: 14, fontWeight: 600, color: theme.text }}>{spec.title}</div>
            <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 4, fontSize: 11, color: theme.textDim }}>
              {spec.agent_role}
              <GoalStatusBadge status={spec.status} />
            </div>
          </div>
          <button type="button" aria-label="Close" onClick={onClose} style={{ ...plainButton, border: 'none' }}>
            x
          </button>
        </div>
        {spec.status === 'pending_review' && !rejectOpen && (
          <div style={{ ...section, background: `${theme.accent}08`, display: 'flex', alignItems: 'center', gap: 8 }}>
            <span style={{ flex: 1, fontSize: 12, color: theme.textMuted }}>
              Review this spec and approve to continue the pipeline.
            </span>
            <button
              type="button"
              onClick={props.onApprove}
              style={{ ...plainButton, background: theme.success, color: '#000', border: 'none', fontWeight: 600 }}
            >
              Approve
            </button>
            <button
              type="button"
              onClick={() => setRejectOpen(true)}
              style={{ ...plainButton, color: theme.error, border: `1px solid ${theme.error}40` }}
            >
              Reject
            </button>
          </div>
        )}
        {rejectOpen && (
          <div style={{ ...section, background: `${theme.error}06` }}>
            <div style={{ fontSize: 12, color: theme.textMuted }}>What needs to change?</div>
            <textarea
              ref={rejectFocus}
              value={rejectComment}
              onChange={(event) => setRejectComment(event.target.value)}
              placeholder="Describe what the spec should do differently..."
              style={textArea}
            />
            <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 6 }}>
              <button
                type="button"
                onClick={() => {
                  setRejectOpen(false);
                  setRejectComment('');
                }}
                style={plainButton}
              >
                Cancel
              </button>
              <button
                type="button"
                disabled={trimmedReject === ''}
                onClick={() => {
                  setRejectOpen(false);
                  props.onReject(trimmedReject);
                }}
                style={{
                  ...plainButton,
                  border: 'none',
                  color: '#fff',
                  background: trimmedReject === '' ? `${theme.error}40` : theme.error,
                  cursor: trimmedReject === '' ? 'default' : 'pointer',
                }}
              >
                Reject and regenerate
              </button>
            </div>
          </div>
        )}
        {spec.status === 'approved' && !revising && (
          <div style={{ ...section, background: `${theme.success}06`, display: 'flex', alignItems: 'center', gap: 8 }}>
            <span style={{ width: 6, height: 6, borderRadius: '50%', background: theme.success }} />
            <span style={{ flex: 1, fontSize: 12, color: theme.textMuted }}>Approved</span>
            <button
              type="button"
              onClick={props.onRevise}
              onMouseEnter={() => setReviseHovered(true)}
              onMouseLeave={() => setReviseHovered(false)}
              style={{
                ...plainButton,
                color: reviseHovered ? theme.accent : theme.textDim,
                border: `1px solid ${reviseHovered ? theme.accent : theme.border}`,
              }}
            >
              Revise with feedback
            </button>
          </div>
        )}
        {revising && (
          <div style={{ ...section, background: `${theme.accent}06` }}>
            <div style={{ fontSize: 12, color: theme.textMuted }}>What should change in this spec?</div>
            <textarea
              ref={reviseFocus}
              value={props.reviseComment}
              onChange={(event) => props.onReviseCommentChange(event.target.value)}
              placeholder="e.g. Add pagination to the API, use WebSocket instead of polling..."
              style={textArea}
            />
            <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 6 }}>
              <button type="button" onClick={props.onReviseCancel} style={plainButton}>
                Cancel
              </button>
              <button
                type="button"
                disabled={reviseBlocked}
                onClick={props.onReviseSubmit}
                style={{
                  ...plainButton,
                  border: 'none',
                  color: '#000',
                  background: reviseBlocked ? `${theme.accent}40` : theme.accent,
                  cursor: reviseBlocked ? 'default' : 'pointer',
                  opacity: submitting ? 0.6 : 1,
                }}
              >
                {submitting ? 'Submitting...' : 'Revise and regenerate'}
              </button>
            </div>
          </div>
        )}
        {shown !== '' && (
          <div style={{ ...section, display: 'flex', alignItems: 'center', gap: 8 }}>
            <input
              {...{ [specSearchAttribute]: '' }}
              value={search}
              placeholder={`Search spec... (${modKeyLabel}+F)`}
              onChange={(event) => onSearchChange(event.target.value)}
              onKeyDown={(event) => {
                if (event.key !== 'Enter' || search === '') return;
                onSearchCycle(event.shiftKey ? 'prev' : 'next', matches);
              }}
              style={{
                flex: 1,
                background: theme.bgSubtle,
                color: theme.text,
                border: `1px solid ${theme.border}`,
                borderRadius: 6,
                padding: '5px 10px',
                fontSize: 12,
                outline: 'none',
              }}
            />
            {search !== '' && (
              <span data-testid="goal-spec-search-count" style={{ fontFamily: theme.fontMono, fontSize: 11, color: theme.textDim }}>
                {matches === 0 ? '0 found' : `${searchIdx + 1}/${matches}`}
              </span>
            )}
          </div>
        )}
        <div style={{ flex: 1, overflowY: 'auto', overflowWrap: 'anywhere', padding: '12px 16px 16px' }}>{content}</div>
      </div>
    </div>
  );
}
