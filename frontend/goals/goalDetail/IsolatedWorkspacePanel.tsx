// The goal's isolated workspace: its actions, and the list of files its agents changed.
import type { CSSProperties } from 'react';
import type { SandboxChange } from '../../shell/records/goalWorkspaceRecords';
import { theme } from '../../shell/theme';

export interface IsolatedWorkspacePanelProps {
  done: boolean;
  /** Its work was merged: nothing is left to apply. */
  applied: boolean;
  loadingChanges: boolean;
  applying: boolean;
  discarding: boolean;
  onViewChanges: () => void;
  onApply: () => void;
  onDiscard: () => void;
}

const button: CSSProperties = { borderRadius: 6, fontSize: 11, padding: '4px 10px', cursor: 'pointer' };

export function IsolatedWorkspacePanel(props: IsolatedWorkspacePanelProps) {
  return (
    <div
      data-testid="isolated-workspace-panel"
      style={{
        marginTop: 12,
        padding: '8px 12px',
        background: `${theme.accent}08`,
        border: `1px solid ${theme.accent}20`,
        borderRadius: 8,
        display: 'flex',
        flexWrap: 'wrap',
        alignItems: 'center',
        gap: 8,
      }}
    >
      <span style={{ flex: 1, color: theme.textMuted, fontSize: 12 }}>Working in isolated workspace</span>
      <button
        type="button"
        disabled={props.loadingChanges}
        onClick={props.onViewChanges}
        style={{ ...button, background: 'transparent', color: theme.textMuted, border: `1px solid ${theme.border}` }}
      >
        {props.loadingChanges ? 'Loading...' : 'View Changes'}
      </button>
      {props.done && !props.applied && (
        <button
          type="button"
          disabled={props.applying}
          onClick={props.onApply}
          style={{
            ...button,
            color: theme.success,
            background: `${theme.success}14`,
            border: `1px solid ${theme.success}30`,
          }}
        >
          {props.applying ? 'Applying...' : 'Apply to Project'}
        </button>
      )}
      {/* Applied work is the project's own now; the sidecar refuses to discard it. */}
      {!props.applied && (
        <button
          type="button"
          disabled={props.discarding}
          onClick={props.onDiscard}
          style={{ ...button, color: theme.error, background: `${theme.error}10`, border: `1px solid ${theme.error}20` }}
        >
          {props.discarding ? 'Discarding...' : 'Discard'}
        </button>
      )}
    </div>
  );
}

const badges = {
  added: { letter: 'A', color: theme.success },
  deleted: { letter: 'D', color: theme.error },
  renamed: { letter: 'R', color: theme.accent },
  modified: { letter: 'M', color: theme.accent },
} as const;

export function ChangesList({ changes, onClose }: { changes: SandboxChange[]; onClose: () => void }) {
  return (
    <div
      data-testid="sandbox-changes"
      style={{
        marginTop: 8,
        background: 'rgba(255,255,255,0.02)',
        border: `1px solid ${theme.border}`,
        borderRadius: 8,
        maxHeight: 200,
        overflowY: 'auto',
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', padding: '6px 10px', fontSize: 11, color: theme.textMuted }}>
        <span style={{ flex: 1 }}>{`${changes.length} ${changes.length === 1 ? 'file' : 'files'} changed`}</span>
        <button
          type="button"
          aria-label="Hide changes"
          onClick={onClose}
          style={{ background: 'none', border: 'none', color: theme.textMuted, cursor: 'pointer' }}
        >
          x
        </button>
      </div>
      {changes.length === 0 && (
        <div style={{ padding: '6px 10px', fontSize: 11, color: theme.textDim }}>No changes yet.</div>
      )}
      {changes.map((change, index) => {
        const badge = badges[change.changeType];
        return (
          <div
            key={change.path}
            data-testid="sandbox-change"
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 8,
              padding: '5px 10px',
              fontSize: 11,
              borderTop: index === 0 ? undefined : `1px solid ${theme.border}`,
            }}
          >
            <span
              style={{
                color: badge.color,
                background: `${badge.color}18`,
                borderRadius: 3,
                fontFamily: theme.fontMono,
                fontSize: 10,
                padding: '0 5px',
              }}
            >
              {badge.letter}
            </span>
            <span
              style={{
                flex: 1,
                minWidth: 0,
                fontFamily: theme.fontMono,
                color: theme.text,
                overflow: 'hidden',
                textOverflow: 'ellipsis',
                whiteSpace: 'nowrap',
              }}
            >
              {change.path}
            </span>
            {change.linesAdded > 0 && <span style={{ color: theme.success }}>{`+${change.linesAdded}`}</span>}
            {change.linesAdded > 0 && change.linesRemoved > 0 && ' '}
            {change.linesRemoved > 0 && <span style={{ color: theme.error }}>{`-${change.linesRemoved}`}</span>}
          </div>
        );
      })}
    </div>
  );
}
