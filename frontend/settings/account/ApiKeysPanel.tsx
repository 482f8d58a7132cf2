// The user's own API keys for cloud model providers: listed by provider under a fixed mask, added
// through a write-only field, removed one by one.
import { type CSSProperties, useCallback, useEffect, useState } from 'react';
import { theme } from '../../shell/theme';
import { fieldInputStyle, fieldSelectStyle } from '../fieldStyles';
import { rowButtonStyle } from '../remoteHosts/dialogStyles';
import {
  type ByokKey,
  canSaveKey,
  connectionFailedText,
  deleteByokKey,
  errorOfAnswer,
  fetchByokKeys,
  postByokKey,
  providerLabel,
  providerLabels,
  saveKeyFailedText,
} from './accountModel';

const styles = {
  head: { display: 'flex', alignItems: 'center', justifyContent: 'space-between', gap: 12 },
  title: { margin: 0, fontSize: 13, fontWeight: 600 },
  lead: { margin: '6px 0 12px', fontSize: 12, color: theme.textMuted, lineHeight: 1.5 },
  list: { display: 'flex', flexDirection: 'column', gap: 6, marginBottom: 10 },
  row: {
    display: 'flex',
    alignItems: 'center',
    gap: 12,
    padding: '8px 12px',
    borderRadius: 8,
    border: `1px solid ${theme.border}`,
    background: theme.bgSubtle,
    fontSize: 12,
  },
  provider: { fontWeight: 600, minWidth: 90 },
  mask: { fontFamily: theme.fontMono, color: theme.textMuted },
  added: { fontSize: 11, color: theme.textDim },
  remove: { ...rowButtonStyle, marginLeft: 'auto', color: theme.error },
  empty: { margin: '0 0 10px', fontSize: 12, color: theme.textMuted, fontStyle: 'italic' },
  form: { display: 'flex', flexWrap: 'wrap', alignItems: 'center', gap: 8, marginBottom: 10 },
  keyField: { ...fieldInputStyle, flex: '1 1 220px', width: 'auto', fontFamily: theme.fontMono },
  save: { ...rowButtonStyle, background: theme.accent, border: 'none', color: '#000', fontWeight: 600 },
  error: { fontSize: 11, color: theme.error },
} satisfies Record<string, CSSProperties>;

function addedText(configuredAt: string): string | null {
  const time = new Date(configuredAt);
  return Number.isNaN(time.getTime()) ? null : `Added ${time.toLocaleDateString()}`;
}

export function ApiKeysPanel() {
  const [keys, setKeys] = useState<ByokKey[]>([]);
  const [formOpen, setFormOpen] = useState(false);
  const [provider, setProvider] = useState('openai');
  const [keyText, setKeyText] = useState('');
  const [saving, setSaving] = useState(false);
  const [keyError, setKeyError] = useState<string | null>(null);
  const [removing, setRemoving] = useState<string | null>(null);

  const refreshApiKeys = useCallback(async () => {
    const listed = await fetchByokKeys();
    if (listed) setKeys(listed);
  }, []);

  // Mounted when the section first sees the user signed in, and again after each new sign-in.
  useEffect(() => {
    void refreshApiKeys();
  }, [refreshApiKeys]);

  const closeForm = () => {
    setFormOpen(false);
    setKeyText('');
    setKeyError(null);
  };

  const save = async () => {
    if (!canSaveKey(keyText, saving)) return;
    setSaving(true);
    setKeyError(null);
    try {
      const response = await postByokKey(provider, keyText);
      if (response.ok) {
        setKeyText('');
        setFormOpen(false);
        void refreshApiKeys();
      } else {
        const error = await errorOfAnswer(response);
        setKeyError(error === undefined ? connectionFailedText : (error ?? saveKeyFailedText));
      }
    } catch {
      setKeyError(connectionFailedText);
    } finally {
      setSaving(false);
    }
  };

  const remove = async (id: string) => {
    setRemoving(id);
    try {
      const response = await deleteByokKey(id);
      if (response.ok) setKeys((current) => current.filter((key) => key.provider !== id));
    } catch {
      // The entry stays; the user can try again.
    } finally {
      setRemoving(null);
    }
  };

  const saveEnabled = canSaveKey(keyText, saving);
  return (
    <div>
      <div style={styles.head}>
        <h3 style={styles.title}>Your API Keys</h3>
        {!formOpen && (
          <button
            type="button"
            data-testid="byok-add-key-btn"
            style={rowButtonStyle}
            onClick={() => {
              setKeyError(null);
              setFormOpen(true);
            }}
          >
            Add Key
          </button>
        )}
      </div>
      <p style={styles.lead}>
        Use your own API keys for OpenAI, Anthropic, or Google. Keys are encrypted at rest and never stored locally.
      </p>
      {keys.length > 0 && (
        <div style={styles.list}>
          {keys.map((key) => {
            const added = key.configuredAt ? addedText(key.configuredAt) : null;
            return (
              <div key={key.provider} style={styles.row} data-testid={`byok-key-${key.provider}`}>
                <span style={styles.provider}>{providerLabel(key.provider)}</span>
                <span style={styles.mask}>****</span>
                {added && <span style={styles.added}>{added}</span>}
                <button
                  type="button"
                  data-testid={`byok-delete-${key.provider}`}
                  style={styles.remove}
                  disabled={removing === key.provider}
                  onClick={() => void remove(key.provider)}
                >
                  {removing === key.provider ? 'Removing...' : 'Remove'}
                </button>
              </div>
            );
          })}
        </div>
      )}
      {keys.length === 0 && !formOpen && <p style={styles.empty}>No API keys configured. Click Add Key to get started.</p>}
      {formOpen && (
        <div style={styles.form}>
          <select
            data-testid="byok-provider-select"
            style={fieldSelectStyle}
            value={provider}
            onChange={(event) => setProvider(event.target.value)}
          >
            {providerLabels.map(([id, label]) => (
              <option key={id} value={id}>
                {label}
              </option>
            ))}
          </select>
          <input
            type="password"
            autoComplete="off"
            data-testid="byok-key-input"
            placeholder="API key"
            style={styles.keyField}
            value={keyText}
            onChange={(event) => setKeyText(event.target.value)}
          />
          <button
            type="button"
            data-testid="byok-save-btn"
            style={{ ...styles.save, opacity: saveEnabled ? 1 : 0.4, cursor: saveEnabled ? 'pointer' : 'default' }}
            disabled={!saveEnabled}
            onClick={() => void save()}
          >
            {saving ? 'Saving...' : 'Save'}
          </button>
          <button type="button" data-testid="byok-cancel-btn" style={rowButtonStyle} onClick={closeForm}>
            Cancel
          </button>
          {keyError && <span style={styles.error}>{keyError}</span>}
        </div>
      )}
    </div>
  );
}
