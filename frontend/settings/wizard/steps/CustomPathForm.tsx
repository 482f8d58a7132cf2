// Where a CLI that sits outside the usual places can be named by its full path; the sidecar decides
// whether the path is usable.
import { useState } from 'react';
import { theme } from '../../../shell/theme';
import { type LocalAdapterId, localAdapterIds, saveAdapterPath } from '../../adapterRequests';
import { enabledLook, wizardStyles } from '../wizardStyles';

export const customPathTexts = Object.freeze({
  empty: 'Enter the full path to the binary.',
  refused: 'Could not save that path. Double-check it points to an executable.',
  network: 'Network error. Try again.',
});

const noPaths: Record<LocalAdapterId, string> = { claude: '', gemini: '', codex: '' };

export function CustomPathForm({ onSaved }: { onSaved: () => void }) {
  const [open, setOpen] = useState(false);
  const [paths, setPaths] = useState(noPaths);
  const [saving, setSaving] = useState<LocalAdapterId | null>(null);
  const [error, setError] = useState<string | null>(null);

  const saveCustomPath = async (cli: LocalAdapterId) => {
    const path = paths[cli].trim();
    if (path === '') {
      setError(customPathTexts.empty);
      return;
    }
    setSaving(cli);
    setError(null);
    try {
      const answer = await saveAdapterPath(cli, path);
      if (answer.ok) {
        setPaths((current) => ({ ...current, [cli]: '' }));
        onSaved();
      } else {
        setError(customPathTexts.refused);
      }
    } catch {
      setError(customPathTexts.network);
    }
    setSaving(null);
  };

  return (
    <div style={{ marginTop: 16, paddingTop: 12, borderTop: `1px solid ${theme.border}` }} data-testid="wizard-custom-path">
      <button
        type="button"
        aria-expanded={open}
        style={{ ...wizardStyles.textButton, display: 'flex', alignItems: 'center', gap: 6 }}
        onClick={() => setOpen((shown) => !shown)}
      >
        <span
          aria-hidden="true"
          style={{ display: 'inline-block', transition: 'transform 120ms', transform: open ? 'rotate(90deg)' : 'none' }}
        >
          ›
        </span>
        Specify a custom path
      </button>
      {open ? (
        <div style={{ marginTop: 10 }}>
          <p style={{ margin: '0 0 10px', fontSize: 11, lineHeight: 1.5, color: theme.textMuted }}>
            If your agent CLI is installed in a non-standard location (or inside WSL on Windows), paste the full path
            here.
          </p>
          {localAdapterIds.map((cli) => {
            const busy = saving === cli;
            const canSave = !busy && paths[cli].trim() !== '';
            return (
              <div key={cli} style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 6 }}>
                <span style={{ width: 56, flexShrink: 0, fontFamily: theme.fontMono, fontSize: 11, color: theme.textMuted }}>
                  {cli}
                </span>
                <input
                  data-testid={`wizard-custom-path-${cli}`}
                  placeholder={`/usr/local/bin/${cli}`}
                  spellCheck={false}
                  autoComplete="off"
                  value={paths[cli]}
                  onChange={(event) => {
                    const typed = event.target.value;
                    setPaths((current) => ({ ...current, [cli]: typed }));
                  }}
                  onKeyDown={(event) => {
                    if (event.key === 'Enter') void saveCustomPath(cli);
                  }}
                  style={{
                    flex: 1,
                    minWidth: 0,
                    height: 30,
                    boxSizing: 'border-box',
                    padding: '0 8px',
                    borderRadius: 6,
                    border: `1px solid ${theme.border}`,
                    outline: 'none',
                    background: theme.bg,
                    color: theme.text,
                    fontFamily: theme.fontMono,
                    fontSize: 11,
                  }}
                />
                <button
                  type="button"
                  data-testid={`wizard-custom-path-save-${cli}`}
                  disabled={!canSave}
                  style={enabledLook({ ...wizardStyles.secondary, minHeight: 30, padding: '0 12px', fontSize: 11 }, canSave)}
                  onClick={() => void saveCustomPath(cli)}
                >
                  {busy ? 'Saving…' : 'Save'}
                </button>
              </div>
            );
          })}
          {error ? (
            <p role="alert" data-testid="wizard-custom-path-error" style={{ margin: '6px 0 0', fontSize: 11, color: theme.error }}>
              {error}
            </p>
          ) : null}
        </div>
      ) : null}
    </div>
  );
}
