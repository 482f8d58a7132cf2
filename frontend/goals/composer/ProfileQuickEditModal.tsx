// One pipeline profile's agent and model per role, changed without leaving the view.
import { useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { apiFetch } from '../../shell/apiFetch';
import { pathSegment } from '../../shell/apiPath';
import { adapterColor } from '../../shell/displayHelpers';
import { asRecord, text } from '../../shell/records/fields';
import {
  modelsForAgent,
  type PipelineProfile,
  pipelineStages,
  readPipelineProfile,
} from '../../shell/records/serverRecords';
import { theme } from '../../shell/theme';
import { thrownErrorText } from '../../shell/errorText';
import { ModalFrame } from '../../shell/ui/ModalFrame';

export interface ProfileQuickEditModalProps {
  profileId: string;
  onClose: () => void;
  onSaved?: () => void;
}

const cloudPrefix = 'cloud:';
const localAgents = [
  { value: 'claude', label: 'Claude' },
  { value: 'gemini', label: 'Gemini' },
  { value: 'codex', label: 'Codex' },
];
export const loadFailureText = 'Failed to load profile';

async function readJson(path: string): Promise<unknown> {
  try {
    return await (await apiFetch(path)).json();
  } catch {
    return null;
  }
}

/** All fourteen keys, role by role, agent then model. */
export function quickEditBody(profile: PipelineProfile): Record<string, string | null> {
  const body: Record<string, string | null> = {};
  for (const stage of pipelineStages) {
    body[stage.changeAgentKey] = profile[stage.agentKey] || 'claude';
    body[stage.changeModelKey] = profile[stage.modelKey] ?? null;
  }
  return body;
}

type SavePhase = 'idle' | 'saving' | 'error';

export function ProfileQuickEditModal({ profileId, onClose, onSaved }: ProfileQuickEditModalProps) {
  const [profile, setProfile] = useState<PipelineProfile | null>(null);
  const [phase, setPhase] = useState<SavePhase>('idle');
  const [failure, setFailure] = useState('');
  const [cloudAdapters, setCloudAdapters] = useState<string[]>([]);

  useEffect(() => {
    let current = true;
    setProfile(null);
    void Promise.all([readJson('/api/profiles'), readJson('/api/adapters/health')]).then(([profiles, health]) => {
      if (!current) return;
      const list = asRecord(profiles)?.data ?? [];
      if (!Array.isArray(list)) {
        setFailure(loadFailureText);
        return;
      }
      const found = list.map(readPipelineProfile).find((entry) => entry?.id === profileId);
      if (found) setProfile(found);
      const adapters = asRecord(health)?.adapters ?? [];
      const entries = Array.isArray(adapters) ? adapters.map((entry) => asRecord(entry)) : [];
      const names = entries.map((entry) => (entry ? text(entry, 'name') : undefined));
      if (!Array.isArray(adapters) || names.some((name) => !name)) {
        setFailure(loadFailureText);
        return;
      }
      setCloudAdapters(names.filter((name): name is string => Boolean(name?.startsWith(cloudPrefix))));
    });
    return () => {
      current = false;
    };
  }, [profileId]);

  const choose = (changes: Partial<Record<string, string | null>>) =>
    setProfile((working) => (working ? ({ ...working, ...changes } as PipelineProfile) : working));

  const save = async () => {
    if (!profile) return;
    setPhase('saving');
    setFailure('');
    try {
      const response = await apiFetch(`/api/profiles/${pathSegment(profileId)}`, {
        method: 'PATCH',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(quickEditBody(profile)),
      });
      if (!response.ok) throw new Error(`HTTP ${response.status}`);
      setPhase('idle');
      onSaved?.();
      onClose();
    } catch (error) {
      setPhase('error');
      setFailure(thrownErrorText(error));
    }
  };

  const saveDisabled = !profile || phase === 'saving';
  const field = {
    background: theme.bgSubtle,
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    padding: '5px 8px',
    fontSize: 12,
    fontFamily: theme.fontMono,
    color: theme.text,
    outline: 'none',
  };

  return createPortal(
    <ModalFrame
      backdropStyle={{
        position: 'fixed',
        inset: 0,
        zIndex: 2000,
        background: 'rgba(0,0,0,0.6)',
        backdropFilter: 'blur(8px)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
      }}
      backdrop={{ 'data-testid': 'profile-quick-edit-modal', 'data-modal-open': '' }}
      onOutsideClick={onClose}
      insideClicks="stop"
      panelStyle={{
        background: theme.bg,
        border: `1px solid ${theme.border}`,
        borderRadius: 12,
        width: 520,
        maxWidth: '92vw',
        boxShadow: '0 20px 60px rgba(0,0,0,0.6)',
        padding: 20,
        fontFamily: theme.fontSans,
        color: theme.text,
      }}
      panel={{ role: 'dialog', 'aria-label': 'Edit pipeline profile' }}
    >
      <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 14 }}>
        <span style={{ fontSize: 14, fontWeight: 600 }}>Edit Pipeline: {profile ? profile.name : '…'}</span>
        <button
          type="button"
          aria-label="Close"
          onClick={onClose}
          style={{ background: 'none', border: 'none', color: theme.textMuted, fontSize: 18, cursor: 'pointer' }}
        >
          ×
        </button>
      </div>
      {!profile && !failure && <div style={{ fontSize: 12, color: theme.textMuted }}>Loading…</div>}
      {profile &&
        pipelineStages.map((stage) => {
          const agent = profile[stage.agentKey] || 'claude';
          const models = modelsForAgent(agent);
          return (
            <div key={stage.agentKey} style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 8 }}>
              <span style={{ width: 110, fontSize: 11, color: theme.textMuted }}>{stage.label}</span>
              <select
                data-testid={`quick-edit-${stage.agentKey}`}
                value={agent}
                onChange={(event) => choose({ [stage.agentKey]: event.target.value, [stage.modelKey]: null })}
                style={{ ...field, color: adapterColor(agent) }}
              >
                <optgroup label="Local">
                  {localAgents.map((option) => (
                    <option key={option.value} value={option.value}>
                      {option.label}
                    </option>
                  ))}
                </optgroup>
                {cloudAdapters.length > 0 && (
                  <optgroup label="Cloud Models">
                    {cloudAdapters.map((name) => (
                      <option key={name} value={name}>
                        {name.slice(cloudPrefix.length)}
                      </option>
                    ))}
                  </optgroup>
                )}
              </select>
              {models.length > 0 && (
                <select
                  data-testid={`quick-edit-${stage.modelKey}`}
                  value={profile[stage.modelKey] ?? ''}
                  onChange={(event) => choose({ [stage.modelKey]: event.target.value || null })}
                  style={field}
                >
                  <option value="">Default model</option>
                  {models.map((model) => (
                    <option key={model} value={model}>
                      {model}
                    </option>
                  ))}
                </select>
              )}
            </div>
          );
        })}
      {failure && (
        <div
          role="alert"
          style={{
            marginTop: 10,
            padding: '8px 12px',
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
      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 16 }}>
        <button
          type="button"
          onClick={onClose}
          style={{
            background: 'transparent',
            border: `1px solid ${theme.border}`,
            color: theme.textMuted,
            borderRadius: 8,
            padding: '7px 14px',
            fontSize: 12,
            cursor: 'pointer',
          }}
        >
          Cancel
        </button>
        <button
          type="button"
          data-testid="quick-edit-save"
          disabled={saveDisabled}
          onClick={() => void save()}
          style={{
            background: theme.accent,
            border: 'none',
            color: theme.bg,
            borderRadius: 8,
            padding: '7px 14px',
            fontSize: 12,
            fontWeight: 600,
            cursor: saveDisabled ? 'not-allowed' : 'pointer',
            opacity: saveDisabled ? 0.5 : 1,
          }}
        >
          {phase === 'saving' ? 'Saving…' : 'Save'}
        </button>
      </div>
    </ModalFrame>,
    document.body,
  );
}
