// The dashboard's goal bar: a title, an advanced panel, optional pictures, and a send that creates
// the goal and starts it. A failure leaves every field as typed and shows why until the next edit.
import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { builtInDefaultProfile, type PipelineProfile, pickDefaultProfile } from '../../shell/records/serverRecords';
import { theme } from '../../shell/theme';
import { ImageAttachIcon, ImageThumbnailStrip, useImageAttachments } from '../imageAttachments';
import {
  createGoal,
  fetchProfiles,
  goalCreateBody,
  type OptimizationStrategy,
  profileRetryDelayMs,
  profileTries,
  startGoal,
} from './goalRequests';
import { ProfileQuickEditModal } from './ProfileQuickEditModal';
import { thrownErrorText } from '../../shell/errorText';

export interface GoalComposerProps {
  projectId: string | null;
  projectName: string | null;
  onKestruneed: (goalId: string) => void;
  visionAvailable?: boolean;
}

type Phase = 'input' | 'sending' | 'sent';

export const sentPhaseMs = 600;

const labelStyle: CSSProperties = {
  display: 'block',
  fontSize: 10,
  fontWeight: 600,
  color: theme.textMuted,
  letterSpacing: '0.06em',
  textTransform: 'uppercase',
  marginBottom: 5,
};
const fieldStyle: CSSProperties = {
  width: '100%',
  padding: '9px 12px',
  background: theme.bg,
  border: `1px solid ${theme.border}`,
  borderRadius: 8,
  color: theme.text,
  fontSize: 13,
  fontFamily: theme.fontMono,
  outline: 'none',
  boxSizing: 'border-box',
  transition: 'border-color 0.15s',
};
const choiceStyle: CSSProperties = { ...fieldStyle, cursor: 'pointer' };

const strategies: ReadonlyArray<{ value: OptimizationStrategy; label: string }> = [
  { value: 'auto', label: 'Auto (balanced)' },
  { value: 'quality', label: 'Quality (best models)' },
  { value: 'efficient', label: 'Efficient (fast, cheap)' },
];

function CheckBox({ on }: { on: boolean }) {
  return (
    <span
      style={{
        width: 14,
        height: 14,
        flexShrink: 0,
        borderRadius: 4,
        border: `1px solid ${on ? theme.accent : theme.border}`,
        background: on ? `${theme.accent}30` : 'transparent',
        display: 'inline-flex',
        alignItems: 'center',
        justifyContent: 'center',
        color: theme.accent,
        fontSize: 10,
      }}
    >
      {on ? '✓' : ''}
    </span>
  );
}

export function GoalComposer({ projectId, projectName, onKestruneed, visionAvailable = false }: GoalComposerProps) {
  const [phase, setPhase] = useState<Phase>('input');
  const [title, setTitle] = useState('');
  const [details, setDetails] = useState('');
  const [profiles, setProfiles] = useState<PipelineProfile[]>([]);
  const [profileId, setProfileId] = useState('');
  const [branch, setBranch] = useState('main');
  const [strategy, setStrategy] = useState<OptimizationStrategy>('auto');
  const [isolation, setIsolation] = useState(true);
  const [autoModel, setAutoModel] = useState(false);
  const [advancedOpen, setAdvancedOpen] = useState(false);
  const [editorOpen, setEditorOpen] = useState(false);
  const [failure, setFailure] = useState('');
  const attachments = useImageAttachments();
  const mountedRef = useRef(true);
  // A goal made by a send whose start was refused: the same title again only starts it.
  const unstartedRef = useRef<{ title: string; goalId: string } | null>(null);

  useEffect(() => {
    mountedRef.current = true;
    let timer: ReturnType<typeof setTimeout> | undefined;
    const attempt = async (triesMade: number) => {
      const found = await fetchProfiles();
      if (!mountedRef.current) return;
      if (found) {
        setProfiles(found);
        setProfileId((pickDefaultProfile(found) ?? found[0]!).id);
        return;
      }
      const made = triesMade + 1;
      timer = setTimeout(() => {
        if (!mountedRef.current) return;
        if (made < profileTries) void attempt(made);
        else {
          setProfiles([builtInDefaultProfile]);
          setProfileId(builtInDefaultProfile.id);
        }
      }, profileRetryDelayMs(made));
    };
    void attempt(0);
    return () => {
      mountedRef.current = false;
      clearTimeout(timer);
    };
  }, []);

  const trimmedTitle = title.trim();
  const titleValid = trimmedTitle.length >= 3;
  const editable = phase === 'input';
  const canSend = titleValid && profileId !== '' && editable;
  const looksReady = titleValid && editable;

  // Every edit clears a shown failure.
  const edit =
    <T,>(set: (value: T) => void) =>
    (value: T) => {
      set(value);
      setFailure('');
    };

  const send = async () => {
    if (!canSend) return;
    setPhase('sending');
    setFailure('');
    try {
      let goalId: string;
      const pending = unstartedRef.current;
      if (pending && pending.title === trimmedTitle) goalId = pending.goalId;
      else {
        const body = goalCreateBody({ title, details, profileId, branch, strategy, autoModel, isolation, projectId });
        const created = await createGoal(
          body,
          attachments.images.map((image) => image.data),
        );
        if (!created.ok) throw new Error(created.error);
        goalId = created.goalId;
      }
      unstartedRef.current = { title: trimmedTitle, goalId };
      const refusal = await startGoal(goalId);
      if (refusal) throw new Error(refusal);
      unstartedRef.current = null;
      if (!mountedRef.current) return;
      setPhase('sent');
      attachments.clearImages();
      setTimeout(() => {
        if (!mountedRef.current) return;
        onKestruneed(goalId);
        setTitle('');
        setDetails('');
        setBranch('main');
        setPhase('input');
      }, sentPhaseMs);
    } catch (error) {
      if (!mountedRef.current) return;
      setFailure(thrownErrorText(error));
      setPhase('input');
    }
  };

  const imageCount = attachments.images.length;
  const barRadius = advancedOpen ? '14px 14px 0 0' : 14;

  return (
    <div data-testid="goal-composer" style={{ fontFamily: theme.fontSans, width: '100%' }}>
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 10,
          padding: '10px 12px',
          background: 'rgba(18,18,26,0.6)',
          backdropFilter: 'blur(16px)',
          border: `1px solid ${phase === 'input' ? theme.border : `${theme.accent}40`}`,
          borderRadius: barRadius,
          transition: 'border-color 0.2s',
          boxShadow: '0 4px 24px rgba(0,0,0,0.25)',
        }}
      >
        <span
          style={{
            width: 36,
            height: 36,
            flexShrink: 0,
            borderRadius: 10,
            background: `${theme.accent}15`,
            border: `1px solid ${theme.accent}40`,
            display: 'flex',
            alignItems: 'center',
            justifyContent: 'center',
          }}
        >
          <svg width={18} height={18} viewBox="0 0 18 18" fill="none" aria-hidden="true">
            <circle cx={9} cy={9} r={7.5} stroke={theme.accent} strokeWidth={1.3} />
            <circle cx={9} cy={9} r={4.5} stroke={theme.accent} strokeWidth={1.3} />
            <circle cx={9} cy={9} r={1.5} stroke={theme.accent} strokeWidth={1.3} />
          </svg>
        </span>
        <input
          data-testid="goal-title-input"
          value={title}
          placeholder="What do you want to build?"
          disabled={!editable}
          onChange={(event) => edit(setTitle)(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter' && !event.shiftKey && canSend) {
              event.preventDefault();
              void send();
            }
          }}
          style={{
            flex: 1,
            minWidth: 0,
            background: 'transparent',
            border: 'none',
            outline: 'none',
            color: theme.text,
            fontSize: 15,
            caretColor: theme.accent,
            fontFamily: theme.fontSans,
          }}
        />
        {visionAvailable && (
          <button
            type="button"
            data-testid="goal-attach-image-btn"
            title="Attach image"
            onClick={attachments.openFilePicker}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 4,
              padding: '6px 8px',
              borderRadius: 8,
              cursor: 'pointer',
              color: imageCount > 0 ? theme.accent : theme.textMuted,
              background: imageCount > 0 ? `${theme.accent}15` : 'transparent',
              border: `1px solid ${imageCount > 0 ? `${theme.accent}40` : 'transparent'}`,
            }}
          >
            <ImageAttachIcon active={imageCount > 0} />
            {imageCount > 0 && <span style={{ fontSize: 11 }}>{imageCount}</span>}
          </button>
        )}
        <button
          type="button"
          data-testid="goal-advanced-toggle"
          title={advancedOpen ? 'Hide advanced options' : 'Show advanced options'}
          onClick={() => setAdvancedOpen((open) => !open)}
          style={{
            background: 'transparent',
            border: 'none',
            cursor: 'pointer',
            color: advancedOpen ? theme.accent : theme.textMuted,
            padding: 6,
            display: 'flex',
          }}
        >
          <svg
            width={14}
            height={14}
            viewBox="0 0 14 14"
            aria-hidden="true"
            style={{ transform: advancedOpen ? 'rotate(90deg)' : 'none', transition: 'transform 0.2s' }}
          >
            <path d="M5 3 L9 7 L5 11" stroke="currentColor" strokeWidth={1.5} fill="none" strokeLinecap="round" />
          </svg>
        </button>
        <button
          type="button"
          data-testid="goal-kestrune-btn"
          disabled={!canSend}
          onClick={() => void send()}
          style={{
            padding: '9px 16px',
            borderRadius: 10,
            fontSize: 13,
            fontWeight: 600,
            whiteSpace: 'nowrap',
            cursor: canSend ? 'pointer' : 'not-allowed',
            background: looksReady ? theme.accent : 'transparent',
            color: looksReady ? theme.bg : theme.textDim,
            border: `1px solid ${looksReady ? theme.accent : theme.border}`,
            boxShadow: looksReady ? `0 0 18px ${theme.accent}50` : 'none',
          }}
        >
          {phase === 'sending' ? 'Kestruneing...' : phase === 'sent' ? 'Kestruneed ✓' : 'Kestrune'}
        </button>
      </div>

      {advancedOpen && (
        <div
          data-testid="goal-advanced-panel"
          style={{
            background: 'rgba(12,12,18,0.8)',
            backdropFilter: 'blur(16px)',
            border: `1px solid ${theme.border}`,
            borderTop: 'none',
            borderRadius: '0 0 14px 14px',
            padding: 16,
            display: 'flex',
            flexDirection: 'column',
            gap: 14,
          }}
        >
          <div>
            <label style={labelStyle} htmlFor="goal-description-input">
              Details (optional)
            </label>
            <textarea
              id="goal-description-input"
              data-testid="goal-description-input"
              rows={3}
              value={details}
              placeholder="Requirements, constraints, success criteria..."
              disabled={!editable}
              onChange={(event) => edit(setDetails)(event.target.value)}
              style={{ ...fieldStyle, resize: 'vertical', minHeight: 72, fontFamily: theme.fontSans }}
            />
          </div>
          <div
            data-testid="goal-auto-model-toggle"
            role="switch"
            aria-checked={autoModel}
            title="Auto Model Routing"
            onClick={() => editable && edit(setAutoModel)(!autoModel)}
            style={{
              display: 'flex',
              alignItems: 'center',
              gap: 10,
              cursor: editable ? 'pointer' : 'default',
              padding: '8px 10px',
              borderRadius: 8,
              background: autoModel ? `${theme.accent}10` : 'transparent',
              border: `1px solid ${autoModel ? `${theme.accent}40` : theme.border}`,
            }}
          >
            <CheckBox on={autoModel} />
            <span>
              <span style={{ display: 'block', fontSize: 12, color: theme.text, fontWeight: 600 }}>
                Auto Model Routing
              </span>
              <span style={{ display: 'block', fontSize: 11, color: theme.textMuted }}>
                {autoModel
                  ? 'Implementation tasks routed per-task. Spec and verify use the profile.'
                  : 'All tasks use the agents defined in the pipeline profile.'}
              </span>
            </span>
          </div>
          <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 12 }}>
            <div>
              <label style={labelStyle} htmlFor="goal-profile-select">
                Pipeline Profile
              </label>
              <select
                id="goal-profile-select"
                data-testid="goal-profile-select"
                value={profileId}
                disabled={!editable}
                onChange={(event) => edit(setProfileId)(event.target.value)}
                style={choiceStyle}
              >
                {profiles.length === 0 ? (
                  <option value="">Loading...</option>
                ) : (
                  profiles.map((profile) => (
                    <option key={profile.id} value={profile.id}>
                      {profile.name}
                      {profile.is_default ? ' (default)' : ''}
                    </option>
                  ))
                )}
              </select>
            </div>
            <div>
              <label style={labelStyle} htmlFor="goal-branch-input">
                Target Branch
              </label>
              <input
                id="goal-branch-input"
                data-testid="goal-branch-input"
                value={branch}
                placeholder="main"
                disabled={!editable}
                onChange={(event) => edit(setBranch)(event.target.value)}
                style={fieldStyle}
              />
            </div>
            <div>
              <label style={labelStyle} htmlFor="goal-strategy-select">
                Optimization
              </label>
              <select
                id="goal-strategy-select"
                data-testid="goal-strategy-select"
                value={strategy}
                disabled={!editable}
                onChange={(event) => edit(setStrategy)(event.target.value as OptimizationStrategy)}
                style={choiceStyle}
              >
                {strategies.map((option) => (
                  <option key={option.value} value={option.value}>
                    {option.label}
                  </option>
                ))}
              </select>
            </div>
            <div>
              <span style={labelStyle}>Sandbox</span>
              <div
                data-testid="goal-sandbox-toggle"
                role="switch"
                aria-checked={isolation}
                onClick={() => editable && edit(setIsolation)(!isolation)}
                style={{
                  display: 'flex',
                  alignItems: 'center',
                  gap: 8,
                  padding: '9px 0',
                  fontSize: 12,
                  color: theme.text,
                  cursor: editable ? 'pointer' : 'default',
                }}
              >
                <CheckBox on={isolation} />
                Worktree isolation
              </div>
            </div>
          </div>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8, fontSize: 11, color: theme.textMuted }}>
            <span style={{ textTransform: 'uppercase', letterSpacing: '0.06em', fontWeight: 600 }}>Pipeline:</span>
            <span style={{ color: theme.text }}>{['Spec', 'Implement', 'Review', 'Verify'].join(' → ')}</span>
            <button
              type="button"
              data-testid="goal-pipeline-edit-btn"
              title="Edit pipeline profile without leaving this view"
              disabled={profileId === ''}
              onClick={() => setEditorOpen(true)}
              style={{
                marginLeft: 'auto',
                textTransform: 'uppercase',
                fontSize: 10,
                letterSpacing: '0.06em',
                padding: '4px 10px',
                borderRadius: 6,
                background: 'transparent',
                border: `1px solid ${theme.border}`,
                color: profileId === '' ? theme.textDim : theme.accent,
                cursor: profileId === '' ? 'not-allowed' : 'pointer',
              }}
            >
              Edit
            </button>
          </div>
          {editorOpen && profileId !== '' && (
            <ProfileQuickEditModal profileId={profileId} onClose={() => setEditorOpen(false)} />
          )}
        </div>
      )}

      <ImageThumbnailStrip images={attachments.thumbnails} onRemove={attachments.removeImage} />

      {failure && (
        <div
          role="alert"
          data-testid="goal-composer-error"
          style={{
            marginTop: 10,
            padding: '9px 12px',
            fontSize: 12,
            color: theme.error,
            background: `${theme.error}12`,
            border: `1px solid ${theme.error}40`,
            borderRadius: 8,
          }}
        >
          {failure}
        </div>
      )}

      {!advancedOpen && (
        <div
          style={{
            display: 'flex',
            justifyContent: 'space-between',
            marginTop: 8,
            padding: '0 4px',
            fontSize: 11,
            color: theme.textDim,
          }}
        >
          <span>→ {projectName || 'No project selected'}</span>
          <span>Press Enter to kestrune · ▸ for advanced options</span>
        </div>
      )}
    </div>
  );
}
