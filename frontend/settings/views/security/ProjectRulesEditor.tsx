// The dialog in which the user edits the project's consequence rules: a working copy that only
// "Save rules" stores, whole. Nothing can be added or saved until the stored rules have been read,
// so a copy that was never loaded cannot replace them.
import { type CSSProperties, useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { apiFetch } from '../../../shell/apiFetch';
import { pathSegment } from '../../../shell/apiPath';
import { theme } from '../../../shell/theme';
import { smallButton } from './securityParts';
import {
  anomalyCategories,
  type ConsequenceRule,
  minimumSeverities,
  newRule,
  readRules,
  ruleActions,
  ruleProblem,
  withRule,
} from './projectRules';
import { responseErrorText, thrownErrorText } from '../../../shell/errorText';

export const notLoadedText = 'Rules could not be loaded; nothing can be saved.';

const field: CSSProperties = {
  width: '100%',
  boxSizing: 'border-box',
  background: theme.bg,
  border: `1px solid ${theme.border}`,
  borderRadius: 6,
  color: theme.text,
  fontSize: 13,
  padding: '7px 9px',
  fontFamily: theme.fontSans,
};
const label: CSSProperties = { display: 'block', fontSize: 11, color: theme.textMuted, margin: '10px 0 4px' };
const button = (primary: boolean, disabled = false): CSSProperties => ({
  background: primary ? theme.accent : 'none',
  color: primary ? '#000' : theme.textMuted,
  border: primary ? 'none' : `1px solid ${theme.border}`,
  borderRadius: 6,
  padding: '7px 14px',
  fontSize: 12,
  fontWeight: primary ? 600 : 400,
  cursor: disabled ? 'default' : 'pointer',
  opacity: disabled ? 0.5 : 1,
});

function Menu({
  title,
  value,
  choices,
  onChange,
}: {
  title: string;
  value: string;
  choices: Array<[string, string]>;
  onChange: (value: string) => void;
}) {
  return (
    <label style={{ flex: 1 }}>
      <span style={label}>{title}</span>
      <select aria-label={title} value={value} onChange={(event) => onChange(event.target.value)} style={field}>
        {choices.map(([choice, text]) => (
          <option key={choice} value={choice}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

export function ProjectRulesEditor({
  projectId,
  onClose,
  onSaved,
}: {
  projectId: string;
  onClose: () => void;
  onSaved?: () => void;
}) {
  const [rules, setRules] = useState<ConsequenceRule[]>([]);
  const [loaded, setLoaded] = useState<'loading' | 'loaded' | 'failed'>('loading');
  const [editingId, setEditingId] = useState<string | null>(null);
  const [form, setForm] = useState<ConsequenceRule>(() => newRule([]));
  const [saveState, setSaveState] = useState<'idle' | 'saving' | 'error'>('idle');
  const [error, setError] = useState('');

  useEffect(() => {
    let current = true;
    setLoaded('loading');
    void (async () => {
      try {
        const response = await apiFetch(`/api/projects/${pathSegment(projectId)}/rules`);
        const read = response.ok ? readRules(await response.json()) : null;
        if (!current) return;
        if (read) {
          setRules(read);
          setLoaded('loaded');
        } else {
          setLoaded('failed');
        }
      } catch {
        if (current) setLoaded('failed');
      }
    })();
    return () => {
      current = false;
    };
  }, [projectId]);

  const editingAt = editingId === null ? -1 : rules.findIndex((rule) => rule.id === editingId);
  const freshForm = (copy: ConsequenceRule[]) => {
    setForm(newRule(copy));
    setEditingId(null);
  };

  const addOrUpdate = () => {
    const problem = ruleProblem(form);
    if (problem) {
      setError(problem);
      return;
    }
    const next = withRule(rules, form, editingId);
    setRules(next);
    freshForm(next);
    setError('');
  };

  const remove = (id: string) => {
    const next = rules.filter((rule) => rule.id !== id);
    setRules(next);
    // The rule under edit has gone: the form starts afresh rather than write it back.
    if (id === editingId) freshForm(next);
  };

  const save = async () => {
    setSaveState('saving');
    setError('');
    try {
      const response = await apiFetch(`/api/projects/${pathSegment(projectId)}/rules`, {
        method: 'PUT',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ rules }),
      });
      if (response.ok) {
        setSaveState('idle');
        onSaved?.();
        onClose();
        return;
      }
      setError(await responseErrorText(response, `HTTP ${response.status}`));
    } catch (failure) {
      setError(thrownErrorText(failure));
    }
    setSaveState('error');
  };

  // A rule added before the stored ones arrive would be dropped when they replace the copy.
  const canEdit = loaded === 'loaded';
  const canSave = canEdit && saveState !== 'saving';
  const setTrigger = (key: 'anomaly_category' | 'severity_min', value: string) =>
    setForm((rule) => ({ ...rule, trigger: { ...rule.trigger, [key]: value } }));

  const dialog = (
    <div
      data-testid="project-rules-editor-modal"
      onClick={onClose}
      style={{
        position: 'fixed',
        inset: 0,
        background: 'rgba(0,0,0,0.6)',
        backdropFilter: 'blur(4px)',
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        zIndex: 1000,
      }}
    >
      <div
        role="dialog"
        aria-label="Project Rules"
        onClick={(event) => event.stopPropagation()}
        style={{
          width: 720,
          maxWidth: '92vw',
          maxHeight: '85vh',
          overflowY: 'auto',
          background: theme.surface,
          border: `1px solid ${theme.border}`,
          borderRadius: 10,
          padding: 22,
          fontFamily: theme.fontSans,
          color: theme.text,
          boxSizing: 'border-box',
        }}
      >
        <div style={{ display: 'flex', alignItems: 'center', justifyContent: 'space-between' }}>
          <h2 style={{ margin: 0, fontSize: 17 }}>Project Rules</h2>
          <button type="button" aria-label="Close" onClick={onClose} style={{ ...smallButton(), border: 'none', fontSize: 18 }}>
            ×
          </button>
        </div>
        <p style={{ fontSize: 12, color: theme.textMuted, lineHeight: 1.5 }}>
          Rules evaluate agent activity in this project. Built-in rules always apply; these are your project-specific
          additions. Saved to <code style={{ fontFamily: theme.fontMono }}>.kestrune/consequences.json</code> so they
          travel with the codebase.
        </p>
        {rules.length === 0 ? (
          <div style={{ fontSize: 12, color: theme.textMuted, padding: '8px 0' }}>No custom rules. Add one below.</div>
        ) : (
          rules.map((rule) => (
            <div
              key={rule.id}
              data-testid="rules-editor-row"
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 10,
                padding: '8px 10px',
                border: `1px solid ${theme.border}`,
                borderRadius: 6,
                marginBottom: 6,
              }}
            >
              <div style={{ flex: 1, minWidth: 0 }}>
                <div style={{ fontWeight: 600, fontSize: 13, whiteSpace: 'pre' }}>{rule.name}</div>
                <div style={{ fontFamily: theme.fontMono, fontSize: 11, color: theme.textMuted, marginTop: 2 }}>
                  {[rule.trigger?.anomaly_category, rule.trigger?.severity_min, rule.response?.action].join(' · ')}
                </div>
              </div>
              <button
                type="button"
                style={smallButton()}
                onClick={() => {
                  setForm(rule);
                  setEditingId(rule.id);
                }}
              >
                Edit
              </button>
              <button type="button" style={smallButton(theme.error)} onClick={() => remove(rule.id)}>
                Delete
              </button>
            </div>
          ))
        )}
        <div style={{ marginTop: 14, padding: 14, background: theme.bgSubtle, borderRadius: 8 }}>
          <div style={{ fontSize: 13, fontWeight: 600 }}>{editingAt >= 0 ? `Editing rule ${editingAt + 1}` : 'New rule'}</div>
          <input
            data-testid="rule-name-input"
            aria-label="Rule name"
            placeholder="Rule name (e.g. Block prod config writes)"
            value={form.name}
            onChange={(event) => setForm((rule) => ({ ...rule, name: event.target.value }))}
            style={{ ...field, marginTop: 10 }}
          />
          <textarea
            aria-label="Rule description"
            placeholder="What does this rule enforce? (optional)"
            rows={2}
            value={typeof form.description === 'string' ? form.description : ''}
            onChange={(event) => setForm((rule) => ({ ...rule, description: event.target.value }))}
            style={{ ...field, marginTop: 8, resize: 'vertical' }}
          />
          <div style={{ display: 'flex', gap: 10 }}>
            <Menu
              title="Trigger"
              value={String(form.trigger.anomaly_category)}
              choices={anomalyCategories}
              onChange={(value) => setTrigger('anomaly_category', value)}
            />
            <Menu
              title="Minimum severity"
              value={String(form.trigger.severity_min)}
              choices={minimumSeverities}
              onChange={(value) => setTrigger('severity_min', value)}
            />
          </div>
          <Menu
            title="Action"
            value={String(form.response.action)}
            choices={ruleActions}
            onChange={(value) => setForm((rule) => ({ ...rule, response: { ...rule.response, action: value } }))}
          />
          <div style={{ display: 'flex', gap: 8, marginTop: 12 }}>
            <button
              type="button"
              data-testid="rule-save-btn"
              disabled={!canEdit}
              style={button(true, !canEdit)}
              onClick={addOrUpdate}
            >
              {editingAt >= 0 ? 'Update rule' : 'Add rule'}
            </button>
            {editingAt >= 0 && (
              <button type="button" style={button(false)} onClick={() => freshForm(rules)}>
                Cancel edit
              </button>
            )}
          </div>
        </div>
        {loaded === 'failed' && (
          <div data-testid="rules-not-loaded" style={{ marginTop: 12, fontSize: 12, color: theme.warn }}>
            {notLoadedText}
          </div>
        )}
        {error && (
          <div
            data-testid="rules-error"
            style={{
              marginTop: 12,
              padding: '8px 10px',
              fontSize: 12,
              color: theme.error,
              border: `1px solid ${theme.error}55`,
              background: `${theme.error}15`,
              borderRadius: 6,
            }}
          >
            {error}
          </div>
        )}
        <div style={{ display: 'flex', justifyContent: 'flex-end', gap: 8, marginTop: 16 }}>
          <button type="button" style={button(false)} onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            data-testid="rules-persist-btn"
            disabled={!canSave}
            style={button(true, !canSave)}
            onClick={() => void save()}
          >
            {saveState === 'saving' ? 'Saving…' : 'Save rules'}
          </button>
        </div>
      </div>
    </div>
  );
  return createPortal(dialog, document.body);
}
