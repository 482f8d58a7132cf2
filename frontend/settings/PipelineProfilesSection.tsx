import { type CSSProperties, useState } from 'react';
import { adapterColor } from '../shell/displayHelpers';
import {
  type AdapterHealth,
  type CustomAgent,
  modelsForAgent,
  type PipelineProfile,
  pipelineStages,
} from '../shell/records/serverRecords';
import { theme } from '../shell/theme';
import { cloudEntries, cloudPrefix } from './agentConnections';
import { fieldInputStyle } from './fieldStyles';
import { createProfile, setDefaultProfile, setProfileValue } from './pipelineProfileRequests';
import { AdapterBadge } from './SettingsControls';
import { useSettingsView } from './settingsView';

const localAgents = [
  { value: 'claude', label: 'Claude' },
  { value: 'gemini', label: 'Gemini' },
  { value: 'codex', label: 'Codex' },
] as const;

const styles = {
  card: {
    border: `1px solid ${theme.border}`,
    background: theme.bgSubtle,
    borderRadius: 10,
    padding: '12px 14px',
    marginBottom: 10,
  },
  header: { display: 'flex', alignItems: 'center', gap: 8, marginBottom: 10 },
  name: { fontSize: 13, fontWeight: 600, color: theme.text },
  badge: {
    fontSize: 9,
    fontWeight: 700,
    letterSpacing: '0.06em',
    padding: '2px 6px',
    borderRadius: 4,
    background: theme.accent,
    color: '#FFFFFF',
  },
  smallButton: {
    background: 'transparent',
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    color: theme.textMuted,
    fontSize: 10,
    padding: '2px 8px',
    cursor: 'pointer',
  },
  actions: { marginLeft: 'auto', display: 'flex', gap: 6 },
  button: {
    background: 'transparent',
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    color: theme.text,
    fontSize: 11,
    padding: '4px 10px',
    cursor: 'pointer',
  },
  stage: { display: 'flex', alignItems: 'center', gap: 8, padding: '3px 0', fontSize: 12 },
  label: { minWidth: 90, color: theme.textMuted },
  model: { fontFamily: theme.fontMono, fontSize: 10, color: theme.textDim },
  select: { ...fieldInputStyle, width: 'auto', minHeight: 28, padding: '4px 8px', fontSize: 11, cursor: 'pointer' },
  create: { display: 'flex', gap: 8, marginTop: 6 },
} satisfies Record<string, CSSProperties>;

interface ProfileCardProps {
  profile: PipelineProfile;
  editing: boolean;
  cloud: readonly AdapterHealth[];
  customAgents: readonly CustomAgent[];
  onEdit: (editing: boolean) => void;
  onSetDefault: () => void;
  onAgent: (stage: (typeof pipelineStages)[number], agent: string) => void;
  onModel: (stage: (typeof pipelineStages)[number], model: string | null) => void;
}

function ProfileCard({ profile, editing, cloud, customAgents, onEdit, onSetDefault, onAgent, onModel }: ProfileCardProps) {
  const isDefault = profile.is_default === 1;
  const enabledAgents = customAgents.filter((agent) => agent.enabled);
  const frame: CSSProperties = isDefault
    ? { ...styles.card, border: `1px solid ${theme.accent}66`, background: `${theme.accent}0A` }
    : styles.card;
  return (
    <div style={frame} data-testid={`profile-${profile.id}`}>
      <div style={styles.header}>
        <span style={styles.name}>{profile.name}</span>
        {isDefault ? (
          <span style={styles.badge}>DEFAULT</span>
        ) : (
          <button type="button" style={styles.smallButton} onClick={onSetDefault}>
            Set default
          </button>
        )}
        <span style={styles.actions}>
          {editing ? (
            <>
              <button type="button" style={styles.button} onClick={() => onEdit(false)}>
                Cancel
              </button>
              <button type="button" style={styles.button} onClick={() => onEdit(false)}>
                Save
              </button>
            </>
          ) : (
            <button type="button" style={styles.button} onClick={() => onEdit(true)}>
              Edit
            </button>
          )}
        </span>
      </div>
      {pipelineStages.map((stage) => {
        // Records may lack a stage: its agent counts as claude, its model as none.
        const agent = profile[stage.agentKey] || 'claude';
        const model = profile[stage.modelKey] ?? null;
        const models = modelsForAgent(agent);
        return (
          <div key={stage.agentKey} style={styles.stage}>
            <span style={styles.label}>{stage.label}:</span>
            {editing ? (
              <>
                <select
                  data-testid={`profile-${profile.id}-${stage.agentKey}`}
                  aria-label={`${stage.label} agent`}
                  style={{ ...styles.select, color: adapterColor(agent) }}
                  value={agent}
                  onChange={(event) => onAgent(stage, event.target.value)}
                >
                  <optgroup label="Local">
                    {localAgents.map((choice) => (
                      <option key={choice.value} value={choice.value}>
                        {choice.label}
                      </option>
                    ))}
                  </optgroup>
                  {cloud.length > 0 && (
                    <optgroup label="Cloud">
                      {cloud.map((entry) => (
                        <option key={entry.name} value={entry.name}>
                          {entry.name.slice(cloudPrefix.length)}
                        </option>
                      ))}
                    </optgroup>
                  )}
                  {enabledAgents.length > 0 && (
                    <optgroup label="Custom">
                      {enabledAgents.map((custom) => (
                        <option key={custom.id} value={custom.id}>
                          {custom.displayName}
                        </option>
                      ))}
                    </optgroup>
                  )}
                </select>
                {models.length > 0 && (
                  <select
                    data-testid={`profile-${profile.id}-${stage.modelKey}`}
                    aria-label={`${stage.label} model`}
                    style={{ ...styles.select, color: theme.text }}
                    value={model ?? ''}
                    onChange={(event) => onModel(stage, event.target.value === '' ? null : event.target.value)}
                  >
                    <option value="">Default</option>
                    {models.map((id) => (
                      <option key={id} value={id}>
                        {id}
                      </option>
                    ))}
                  </select>
                )}
              </>
            ) : (
              <>
                <AdapterBadge name={agent} />
                {model && <span style={styles.model}>{model}</span>}
              </>
            )}
          </div>
        );
      })}
    </div>
  );
}

/** Which agent, and which model, works each stage of the goal pipeline, per profile. */
export function PipelineProfilesSection() {
  const { viewProfiles, viewAdapters, customAgents } = useSettingsView();
  const [editingProfileId, setEditingProfileId] = useState<string | null>(null);
  const [newProfileName, setNewProfileName] = useState('');
  const cloud = cloudEntries(viewAdapters);

  const create = async () => {
    if (newProfileName.trim() === '') return;
    if (await createProfile(newProfileName, viewProfiles)) setNewProfileName('');
  };

  return (
    <div>
      {viewProfiles.map((profile) => (
        <ProfileCard
          key={profile.id}
          profile={profile}
          editing={editingProfileId === profile.id}
          cloud={cloud}
          customAgents={customAgents}
          onEdit={(editing) => setEditingProfileId(editing ? profile.id : null)}
          onSetDefault={() => void setDefaultProfile(profile.id, viewProfiles)}
          onAgent={(stage, agent) => {
            // A new agent starts with its own default model.
            void setProfileValue(profile.id, stage.agentKey, agent, viewProfiles);
            void setProfileValue(profile.id, stage.modelKey, null, viewProfiles);
          }}
          onModel={(stage, model) => void setProfileValue(profile.id, stage.modelKey, model, viewProfiles)}
        />
      ))}
      <div style={styles.create}>
        <input
          aria-label="New profile name"
          style={fieldInputStyle}
          placeholder="New profile name..."
          value={newProfileName}
          onChange={(event) => setNewProfileName(event.target.value)}
        />
        <button type="button" style={styles.button} onClick={() => void create()}>
          Create
        </button>
      </div>
    </div>
  );
}
