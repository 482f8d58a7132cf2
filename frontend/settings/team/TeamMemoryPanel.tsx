import { type CSSProperties, useEffect, useState } from 'react';
import { theme } from '../../shell/theme';
import { useUIStore } from '../../shell/uiStore';
import {
  editedMemoryFields,
  memoryContentLimit,
  memoryTypes,
  newMemoryFields,
  reviewChip,
  type TeamMemory,
} from './memoryModel';
import { teamFieldStyle } from './teamStyles';
import { useTeamMemoryStore } from './teamMemoryStore';

const styles = {
  sharingRow: { display: 'flex', alignItems: 'center', gap: 12, paddingBottom: 12, borderBottom: `1px solid ${theme.border}` },
  sharingText: { flex: 1 },
  line: { padding: '12px 0', fontSize: 12, color: theme.textDim },
  row: { display: 'flex', alignItems: 'flex-start', gap: 10, padding: '10px 0', borderBottom: `1px solid ${theme.border}` },
  rowText: { flex: 1, minWidth: 0 },
  content: { fontSize: 12, color: theme.text, overflowWrap: 'anywhere' },
  description: { fontSize: 11, color: theme.textDim, marginTop: 2 },
  meta: { display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 6, marginTop: 6 },
  metaText: { fontSize: 10, color: theme.textDim },
  form: {
    display: 'flex',
    flexDirection: 'column',
    gap: 8,
    marginTop: 12,
    padding: 12,
    background: theme.bgSubtle,
    border: `1px solid ${theme.border}`,
    borderRadius: 8,
  },
  formButtons: { display: 'flex', gap: 8 },
} satisfies Record<string, CSSProperties>;

function Chip({ text, colour }: { text: string; colour: string }) {
  return (
    <span
      style={{
        fontSize: 9,
        fontWeight: 600,
        textTransform: 'uppercase',
        padding: '1px 6px',
        borderRadius: 3,
        color: colour,
        background: `${colour}18`,
      }}
    >
      {text}
    </span>
  );
}

function smallButton(colour: string, busy = false): CSSProperties {
  return {
    background: 'transparent',
    border: `1px solid ${theme.border}`,
    borderRadius: 4,
    color: colour,
    fontSize: 10,
    padding: '3px 8px',
    cursor: busy ? 'wait' : 'pointer',
    opacity: busy ? 0.5 : 1,
  };
}

function filledButton(disabled: boolean): CSSProperties {
  return {
    border: 'none',
    borderRadius: 6,
    background: theme.claude,
    color: '#FFFFFF',
    fontSize: 12,
    fontWeight: 600,
    padding: '6px 14px',
    cursor: disabled ? 'default' : 'pointer',
    opacity: disabled ? 0.5 : 1,
  };
}

export function TeamMemoryRow({ memory, orgId, onEdit }: { memory: TeamMemory; orgId: string; onEdit: () => void }) {
  const [deleting, setDeleting] = useState(false);
  const chip = reviewChip(memory.review_state);
  const remove = async () => {
    setDeleting(true);
    await useTeamMemoryStore.getState().deleteMemory(orgId, memory.id);
    setDeleting(false);
  };
  return (
    <div style={styles.row} data-testid="team-memory-row">
      <div style={styles.rowText}>
        <div style={styles.content}>{memory.content}</div>
        {memory.description && <div style={styles.description}>{memory.description}</div>}
        <div style={styles.meta}>
          <Chip text={memory.memory_type} colour={theme.claude} />
          <Chip text={chip.text} colour={theme[chip.tone]} />
          {memory.conflict_group && <Chip text="Conflict" colour={theme.warn} />}
          <span style={styles.metaText}>
            {new Date(memory.created_at).toLocaleDateString(undefined, { month: 'short', day: 'numeric' })}
          </span>
          <span style={styles.metaText}>by {memory.created_by_user_id.slice(0, 8)}</span>
        </div>
      </div>
      <button type="button" onClick={onEdit} style={smallButton(theme.textMuted)}>
        Edit
      </button>
      <button type="button" disabled={deleting} onClick={() => void remove()} style={smallButton(theme.error, deleting)}>
        {deleting ? '...' : 'Delete'}
      </button>
    </div>
  );
}

/** The memories the organisation shares about the active project. */
export function TeamMemoryPanel({ orgId, projectId }: { orgId: string; projectId: string }) {
  const { memories, memoriesLoading, memoriesError, sharingEnabled } = useTeamMemoryStore();
  const [adding, setAdding] = useState(false);
  const [newContent, setNewContent] = useState('');
  const [newDescription, setNewDescription] = useState('');
  const [newType, setNewType] = useState<string>(memoryTypes[0]);
  const [sharing, setSharing] = useState(false);
  const [editing, setEditing] = useState<TeamMemory | null>(null);
  const [editContent, setEditContent] = useState('');
  const [editDescription, setEditDescription] = useState('');
  const [savingEdit, setSavingEdit] = useState(false);

  useEffect(() => {
    const store = useTeamMemoryStore.getState();
    if (orgId && projectId) void store.fetchMemories(orgId, projectId);
    // Without a project no memories of another one may stay on screen.
    else store.clearMemories();
  }, [orgId, projectId]);

  const share = async () => {
    if (!newContent.trim()) return;
    setSharing(true);
    const created = await useTeamMemoryStore
      .getState()
      .createMemory(orgId, newMemoryFields(projectId, newType, newContent, newDescription));
    setSharing(false);
    if (created) {
      setNewContent('');
      setNewDescription('');
      setAdding(false);
    }
  };

  const startEdit = (memory: TeamMemory) => {
    setEditing(memory);
    setEditContent(memory.content);
    setEditDescription(memory.description ?? '');
  };

  const saveEdit = async () => {
    if (!editing || !editContent.trim()) return;
    setSavingEdit(true);
    await useTeamMemoryStore.getState().updateMemory(orgId, editing.id, editedMemoryFields(editContent, editDescription));
    setSavingEdit(false);
    setEditing(null);
  };

  const listed = memories.filter((memory) => memory.visible_to === 'project');
  const switchTrack: CSSProperties = {
    position: 'relative',
    flexShrink: 0,
    width: 36,
    height: 20,
    minWidth: 36,
    minHeight: 20,
    padding: 0,
    border: 'none',
    borderRadius: 10,
    background: sharingEnabled ? theme.success : theme.border,
    transition: 'background 200ms',
    cursor: 'pointer',
  };
  const switchKnob: CSSProperties = {
    position: 'absolute',
    top: 2,
    left: sharingEnabled ? 18 : 2,
    width: 16,
    height: 16,
    borderRadius: '50%',
    background: '#FFFFFF',
    transition: 'left 200ms',
  };
  const shareDisabled = sharing || !newContent.trim();
  const saveDisabled = savingEdit || !editContent.trim();
  return (
    <div data-testid="team-memory-section">
      <div style={styles.sharingRow}>
        <div style={styles.sharingText}>
          <div style={{ fontSize: 12, fontWeight: 500, color: theme.text }}>Share corrections across team</div>
          <div style={{ fontSize: 11, color: theme.textDim }}>
            When enabled, corrections and learnings are shared with all team members.
          </div>
        </div>
        <button
          type="button"
          role="switch"
          aria-checked={sharingEnabled}
          aria-label="Share corrections across team"
          data-testid="team-memory-toggle"
          onClick={() => useTeamMemoryStore.getState().setSharingEnabled(!sharingEnabled)}
          style={switchTrack}
        >
          <span style={switchKnob} />
        </button>
      </div>
      {memoriesLoading ? (
        <div style={styles.line}>Loading shared memories...</div>
      ) : memoriesError ? (
        <div style={{ ...styles.line, color: theme.error }}>{memoriesError}</div>
      ) : listed.length === 0 ? (
        <div style={styles.line}>No shared memories for this project yet.</div>
      ) : (
        listed.map((memory) => (
          <TeamMemoryRow key={memory.id} memory={memory} orgId={orgId} onEdit={() => startEdit(memory)} />
        ))
      )}
      {editing && (
        <div style={styles.form}>
          <div style={{ fontSize: 12, fontWeight: 600, color: theme.text }}>Edit memory</div>
          <input
            aria-label="Memory content"
            maxLength={memoryContentLimit}
            placeholder="Content (max 200 chars)"
            value={editContent}
            onChange={(event) => setEditContent(event.target.value)}
            style={teamFieldStyle}
          />
          <input
            placeholder="Description (optional)"
            value={editDescription}
            onChange={(event) => setEditDescription(event.target.value)}
            style={teamFieldStyle}
          />
          <div style={styles.formButtons}>
            <button type="button" disabled={saveDisabled} onClick={() => void saveEdit()} style={filledButton(saveDisabled)}>
              {savingEdit ? 'Saving...' : 'Save'}
            </button>
            <button type="button" onClick={() => setEditing(null)} style={smallButton(theme.textMuted)}>
              Cancel
            </button>
          </div>
        </div>
      )}
      {adding ? (
        <div style={styles.form}>
          <select
            aria-label="Memory type"
            value={newType}
            onChange={(event) => setNewType(event.target.value)}
            style={teamFieldStyle}
          >
            {memoryTypes.map((type) => (
              <option key={type} value={type}>
                {type}
              </option>
            ))}
          </select>
          <input
            maxLength={memoryContentLimit}
            placeholder="Memory content (max 200 chars)"
            value={newContent}
            onChange={(event) => setNewContent(event.target.value)}
            style={teamFieldStyle}
          />
          <input
            placeholder="Description (optional)"
            value={newDescription}
            onChange={(event) => setNewDescription(event.target.value)}
            style={teamFieldStyle}
          />
          <div style={styles.formButtons}>
            <button type="button" disabled={shareDisabled} onClick={() => void share()} style={filledButton(shareDisabled)}>
              {sharing ? 'Sharing...' : 'Share Memory'}
            </button>
            <button type="button" onClick={() => setAdding(false)} style={smallButton(theme.textMuted)}>
              Cancel
            </button>
          </div>
        </div>
      ) : (
        <button
          type="button"
          data-testid="team-memory-add-btn"
          onClick={() => setAdding(true)}
          style={{ ...smallButton(theme.claude), marginTop: 12, fontSize: 12, padding: '6px 12px' }}
        >
          + Share a correction
        </button>
      )}
    </div>
  );
}

/** The panel for the UI store's current organisation and active project. */
export function TeamMemorySection() {
  const orgId = useUIStore((state) => state.currentOrgId) ?? '';
  const projectId = useUIStore((state) => state.activeProjectId) ?? '';
  return <TeamMemoryPanel orgId={orgId} projectId={projectId} />;
}
