// The modal in which a design document is read and searched; a goal's document is also exported and
// decided on there. Its holder keeps what it shows (the document, the search and the match
// position) current.
import { type KeyboardEvent, useState } from 'react';
import { modKeyLabel } from '../../shell/displayHelpers';
import type { Spec } from '../../shell/records/goalWorkspaceRecords';
import { theme } from '../../shell/theme';
import { exportSpec, retryGoal } from '../goalsList/goalsRequests';
import { MarkdownView } from '../../shell/ui/MarkdownView';
import { SearchHighlight } from './SearchHighlight';
import { countMatches } from './searchText';
import { SpecReviewBar, SpecReviseBar } from './SpecDecisionBars';
import { SpecLiveStream } from './SpecLiveStream';
import { type NoticeType, specSearchAttribute } from './specViewerTypes';

/** What a goal's document offers besides reading: its decisions, a retry of its goal and an export. */
export interface GoalSpecActions {
  onReviewed: () => void;
  onRevised: () => void;
  onRetried: () => void;
  onNotice: (type: NoticeType, message: string) => void;
}

export interface SpecViewerProps {
  spec: Spec;
  searchText: string;
  matchIndex: number;
  onSearch: (searchText: string, matchIndex: number) => void;
  /** The close button, a click beside the panel, and a Retry that went out. */
  onClose: () => void;
  /** Without them the document is only read: a project's, which belongs to no goal. */
  goalActions?: GoalSpecActions;
}

const smallButton = {
  background: 'transparent',
  border: `1px solid ${theme.border}`,
  borderRadius: 6,
  color: theme.textMuted,
  fontSize: 11,
  padding: '4px 10px',
  cursor: 'pointer',
} as const;

function NoContent({ onRetry }: { onRetry: () => void }) {
  return (
    <div style={{ textAlign: 'center', padding: '32px 16px', display: 'grid', justifyItems: 'center', gap: 10 }}>
      <div style={{ color: theme.textDim, fontSize: 13 }}>No content yet</div>
      <div style={{ color: theme.textFaint, fontSize: 12, maxWidth: 360 }}>
        The spec agent could not be reached. Make sure your agent CLI (Claude, Codex or Gemini) is installed and
        authenticated, then retry.
      </div>
      <button
        type="button"
        onClick={onRetry}
        style={{
          background: theme.text,
          color: '#000',
          border: 'none',
          borderRadius: 6,
          padding: '5px 16px',
          fontSize: 12,
          fontWeight: 600,
          cursor: 'pointer',
        }}
      >
        Retry
      </button>
    </div>
  );
}

function GoalDecisionBar({ spec, actions }: { spec: Spec; actions: GoalSpecActions }) {
  const failed = (message: string) => actions.onNotice('error', message);
  if (spec.status === 'pending_review') {
    return <SpecReviewBar spec={spec} onDone={actions.onReviewed} onFailed={failed} />;
  }
  if (spec.status === 'approved') return <SpecReviseBar spec={spec} onDone={actions.onRevised} onFailed={failed} />;
  return null;
}

export function SpecViewer({ spec, searchText, matchIndex, onSearch, onClose, goalActions }: SpecViewerProps) {
  const [searchFocused, setSearchFocused] = useState(false);
  const hasContent = spec.content !== '';
  const matches = countMatches(spec.content, searchText);

  const onSearchKey = (event: KeyboardEvent<HTMLInputElement>) => {
    if (event.key === 'Escape') {
      // The key goes on to the window as well, where it closes the viewer.
      onSearch('', 0);
      event.currentTarget.blur();
      return;
    }
    if (event.key !== 'Enter' || searchText === '' || matches === 0) return;
    const next = event.shiftKey ? (matchIndex - 1 + matches) % matches : (matchIndex + 1) % matches;
    onSearch(searchText, next);
    const marks = document.querySelectorAll('[data-search-match]');
    marks[next]?.scrollIntoView?.({ behavior: 'smooth', block: 'center' });
  };

  let body;
  if (hasContent && searchText !== '') {
    body = <SearchHighlight text={spec.content} search={searchText} activeIdx={matchIndex} />;
  } else if (hasContent) {
    body = <MarkdownView content={spec.content} />;
  } else if (spec.status === 'draft') {
    body = <SpecLiveStream specId={spec.id} />;
  } else if (goalActions) {
    body = (
      <NoContent
        onRetry={() =>
          void retryGoal(spec.goal_id).then((outcome) => {
            if (outcome.ok) goalActions.onRetried();
            else if (outcome.error) goalActions.onNotice('error', outcome.error);
          })
        }
      />
    );
  }

  return (
    <div
      data-testid="spec-viewer-modal"
      data-modal-open=""
      onClick={onClose}
      style={{
        position: 'fixed',
        inset: 0,
        zIndex: 300,
        background: 'rgba(0,0,0,0.65)',
        backdropFilter: 'blur(16px)',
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
          background: 'rgba(18,18,26,0.85)',
          backdropFilter: 'blur(24px)',
          border: `1px solid ${theme.border}`,
          borderRadius: 14,
          width: '100%',
          maxWidth: 700,
          maxHeight: '80vh',
          display: 'flex',
          flexDirection: 'column',
          overflow: 'hidden',
          animation: 'modalIn 200ms cubic-bezier(0.16, 1, 0.3, 1)',
        }}
      >
        <div style={{ display: 'flex', alignItems: 'flex-start', padding: '14px 16px', gap: 12 }}>
          <div style={{ flex: 1, minWidth: 0 }}>
            <div style={{ color: theme.text, fontWeight: 600, fontSize: 14 }}>{spec.title}</div>
            <div data-testid="spec-viewer-status" style={{ color: theme.textDim, fontSize: 11, marginTop: 2 }}>
              {`${spec.agent_role} / ${spec.status}`}
            </div>
          </div>
          <button type="button" aria-label="Close" style={{ ...smallButton, border: 'none' }} onClick={onClose}>
            x
          </button>
        </div>
        {goalActions && <GoalDecisionBar spec={spec} actions={goalActions} />}
        {hasContent && (
          <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '8px 16px' }}>
            <input
              {...{ [specSearchAttribute]: '' }}
              value={searchText}
              placeholder={`Search spec... (${modKeyLabel}+F)`}
              onChange={(event) => onSearch(event.target.value, 0)}
              onKeyDown={onSearchKey}
              onFocus={() => setSearchFocused(true)}
              onBlur={() => setSearchFocused(false)}
              style={{
                flex: 1,
                background: theme.bgSubtle,
                color: theme.text,
                border: `1px solid ${searchFocused ? theme.accent : theme.border}`,
                borderRadius: 6,
                padding: '5px 10px',
                fontSize: 12,
                outline: 'none',
              }}
            />
            {searchText !== '' && (
              <>
                <span data-testid="spec-search-count" style={{ fontFamily: theme.fontMono, fontSize: 11, color: theme.textDim }}>
                  {matches === 0 ? '0 found' : `${matchIndex + 1}/${matches}`}
                </span>
                <button type="button" aria-label="Clear search" style={smallButton} onClick={() => onSearch('', 0)}>
                  x
                </button>
              </>
            )}
            {goalActions && (
              <button
                type="button"
                title="Export spec as markdown"
                style={smallButton}
                onClick={() =>
                  void exportSpec(spec.id).then((notice) => goalActions.onNotice(notice.type, notice.message))
                }
              >
                Export
              </button>
            )}
          </div>
        )}
        <div style={{ flex: 1, overflowY: 'auto', padding: '8px 16px 16px' }}>{body}</div>
      </div>
    </div>
  );
}
