import { type CSSProperties, useEffect, useState } from 'react';
import { createPortal } from 'react-dom';
import { leftToRight, theme } from '../../shell/theme';
import { fieldInputStyle, fieldLabelStyle } from '../fieldStyles';
import { isWindows, requestWslStatus } from '../WslPanel';
import { AgentTestResultBox, type AgentTestResult } from './AgentTestResultBox';
import {
  capabilityKeys,
  commandWithoutWsl,
  type CustomAgentForm,
  isAgentFormValid,
  parseWslCommand,
  wslCommand,
} from './customAgentForm';
import { ModalFrame } from '../../shell/ui/ModalFrame';

export interface AddAgentModalProps {
  open: boolean;
  editing: boolean;
  form: CustomAgentForm;
  onChange: (form: CustomAgentForm) => void;
  onSave: () => void;
  onClose: () => void;
  /** Given only while an agent is edited: tests the stored agent, not the form. */
  onTest?: () => void;
  saving: boolean;
  testing: boolean;
  testResult: AgentTestResult | null;
}

const capabilityLabels: Record<(typeof capabilityKeys)[number], string> = {
  streaming: 'Streaming',
  resume: 'Resume support',
  fileEditing: 'File editing',
  webSearch: 'Web search',
};

const mono: CSSProperties = { ...fieldInputStyle, fontFamily: theme.fontMono, ...leftToRight };

const styles = {
  overlay: {
    position: 'fixed',
    inset: 0,
    zIndex: 1000,
    background: 'rgba(0, 0, 0, 0.6)',
    backdropFilter: 'blur(4px)',
    WebkitBackdropFilter: 'blur(4px)',
    display: 'flex',
    justifyContent: 'center',
    alignItems: 'flex-start',
    paddingTop: '8vh',
  },
  panel: {
    boxSizing: 'border-box',
    width: '92%',
    maxWidth: 560,
    maxHeight: '84vh',
    overflowY: 'auto',
    background: theme.surface,
    border: `1px solid ${theme.border}`,
    borderRadius: 14,
    padding: '20px 22px',
    color: theme.text,
    fontFamily: theme.fontSans,
    display: 'flex',
    flexDirection: 'column',
    gap: 14,
  },
  header: { display: 'flex', justifyContent: 'space-between', alignItems: 'center' },
  title: { margin: 0, fontSize: 15, fontWeight: 600 },
  close: { background: 'transparent', border: 'none', color: theme.textMuted, fontSize: 16, cursor: 'pointer' },
  wslBox: { border: `1px solid ${theme.border}`, borderRadius: 10, padding: '10px 12px' },
  wslHeader: { display: 'flex', justifyContent: 'space-between', alignItems: 'center', fontSize: 12 },
  note: { fontSize: 10, color: theme.textDim },
  wslFields: { display: 'flex', gap: 10, marginTop: 10 },
  capabilities: { display: 'flex', flexWrap: 'wrap', gap: 14, fontSize: 12 },
  check: { display: 'inline-flex', alignItems: 'center', gap: 6, cursor: 'pointer' },
  buttons: { display: 'flex', alignItems: 'center', gap: 8 },
  button: {
    background: 'transparent',
    border: `1px solid ${theme.border}`,
    borderRadius: 8,
    color: theme.text,
    fontSize: 12,
    padding: '8px 14px',
    cursor: 'pointer',
  },
  primary: {
    background: theme.accent,
    border: 'none',
    borderRadius: 8,
    color: theme.bg,
    fontSize: 12,
    fontWeight: 600,
    padding: '8px 16px',
    cursor: 'pointer',
  },
} satisfies Record<string, CSSProperties>;

/** The dialog that adds a custom agent or edits one. Its values live with the caller. */
export function AddAgentModal({ open, editing, form, onChange, onSave, onClose, onTest, saving, testing, testResult }: AddAgentModalProps) {
  const [wslMode, setWslMode] = useState(false);
  const [distro, setDistro] = useState('');
  const [linuxPath, setLinuxPath] = useState('');
  // Loaded once and kept while the settings view stays open.
  const [distroNames, setDistroNames] = useState<string[]>([]);

  const followCommand = (command: string) => {
    const wsl = parseWslCommand(command);
    setWslMode(wsl !== null);
    if (wsl) {
      setDistro(wsl.distro);
      setLinuxPath(wsl.linuxPath);
    }
  };

  // Each opening starts with WSL mode as the command says.
  useEffect(() => {
    if (open) followCommand(form.command);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- only the opening counts; typing has its own handler
  }, [open]);

  useEffect(() => {
    if (!open || !wslMode || distroNames.length > 0 || !isWindows()) return;
    let current = true;
    requestWslStatus()
      .then((result) => {
        if (current && result.ok) setDistroNames(result.data.distros.map((entry) => entry.name));
      })
      .catch(() => {
        // the select keeps only its empty choice
      });
    return () => {
      current = false;
    };
  }, [open, wslMode, distroNames.length]);

  if (!open) return null;

  const change = (patch: Partial<CustomAgentForm>) => onChange({ ...form, ...patch });
  const valid = isAgentFormValid(form);

  const toggleWsl = (on: boolean) => {
    setWslMode(on);
    if (on && distro !== '' && linuxPath !== '') change({ command: wslCommand(distro, linuxPath) });
    if (!on) change({ command: commandWithoutWsl(form.command) });
  };

  const chooseDistro = (name: string) => {
    setDistro(name);
    if (wslMode && linuxPath !== '') change({ command: wslCommand(name, linuxPath) });
  };

  const typeLinuxPath = (path: string) => {
    setLinuxPath(path);
    if (wslMode && distro !== '') change({ command: wslCommand(distro, path) });
  };

  const dialog = (
    <ModalFrame
      backdropStyle={styles.overlay}
      backdrop={{ 'data-testid': 'add-agent-modal-overlay' }}
      onOutsideClick={onClose}
      insideClicks="stop"
      panelStyle={styles.panel}
      panel={{
        'data-testid': 'add-agent-modal',
        role: 'dialog',
        'aria-modal': 'true',
        'aria-labelledby': 'add-agent-title',
      }}
    >
      <div style={styles.header}>
        <h3 id="add-agent-title" style={styles.title}>
          {editing ? 'Edit Agent' : 'Add Agent'}
        </h3>
        <button type="button" aria-label="Close" style={styles.close} onClick={onClose}>
          x
        </button>
      </div>

      <label>
        <span style={fieldLabelStyle}>Name</span>
        <input
          data-testid="add-agent-name-input"
          style={fieldInputStyle}
          placeholder="e.g. Aider GPT-4"
          value={form.name}
          onChange={(event) => change({ name: event.target.value })}
        />
      </label>

      <label>
        <span style={fieldLabelStyle}>Command path</span>
        <input
          data-testid="add-agent-command-input"
          style={mono}
          placeholder="e.g. aider or /usr/local/bin/my-agent"
          value={form.command}
          onChange={(event) => {
            change({ command: event.target.value });
            followCommand(event.target.value);
          }}
        />
      </label>

      {isWindows() && (
        <div style={styles.wslBox}>
          <div style={styles.wslHeader}>
            <label style={styles.check}>
              <input
                type="checkbox"
                data-testid="add-agent-wsl-toggle"
                checked={wslMode}
                onChange={(event) => toggleWsl(event.target.checked)}
              />
              Runs in WSL
            </label>
            <span style={styles.note}>Windows only</span>
          </div>
          {wslMode && (
            <div style={styles.wslFields}>
              <label style={{ flex: 1 }}>
                <span style={fieldLabelStyle}>Distro</span>
                <select
                  data-testid="add-agent-wsl-distro"
                  style={{ ...fieldInputStyle, cursor: 'pointer' }}
                  value={distro}
                  onChange={(event) => chooseDistro(event.target.value)}
                >
                  <option value="">Select distro...</option>
                  {distroNames.map((name) => (
                    <option key={name} value={name}>
                      {name}
                    </option>
                  ))}
                </select>
              </label>
              <label style={{ flex: 2 }}>
                <span style={fieldLabelStyle}>Linux path</span>
                <input
                  data-testid="add-agent-wsl-path"
                  style={mono}
                  placeholder="/usr/local/bin/my-agent"
                  value={linuxPath}
                  onChange={(event) => typeLinuxPath(event.target.value)}
                />
              </label>
            </div>
          )}
        </div>
      )}

      <label>
        <span style={fieldLabelStyle}>Arguments (comma-separated, optional)</span>
        <input
          data-testid="add-agent-args-input"
          style={mono}
          placeholder="--message, {{prompt}}, --yes"
          value={form.args}
          onChange={(event) => change({ args: event.target.value })}
        />
      </label>

      <label>
        <span style={fieldLabelStyle}>Output format</span>
        <select
          data-testid="add-agent-output-format"
          style={{ ...fieldInputStyle, cursor: 'pointer' }}
          value={form.outputFormat}
          onChange={(event) => change({ outputFormat: event.target.value as CustomAgentForm['outputFormat'] })}
        >
          <option value="text">Text</option>
          <option value="json">JSON</option>
          <option value="ndjson">NDJSON</option>
        </select>
      </label>

      <label>
        <span style={fieldLabelStyle}>Context file name (optional)</span>
        <input
          data-testid="add-agent-context-file-input"
          style={mono}
          placeholder="e.g. AGENT.md"
          value={form.contextFile}
          onChange={(event) => change({ contextFile: event.target.value })}
        />
      </label>

      <label>
        <span style={fieldLabelStyle}>Health check args (optional)</span>
        <input
          data-testid="add-agent-healthcheck-input"
          style={mono}
          placeholder="--version"
          value={form.healthCheckArgs}
          onChange={(event) => change({ healthCheckArgs: event.target.value })}
        />
      </label>

      <div>
        <span style={fieldLabelStyle}>Capabilities</span>
        <div style={styles.capabilities}>
          {capabilityKeys.map((key) => (
            <label key={key} style={styles.check}>
              <input
                type="checkbox"
                data-testid={`add-agent-cap-${key}`}
                checked={form[key]}
                onChange={(event) => change({ [key]: event.target.checked })}
              />
              {capabilityLabels[key]}
            </label>
          ))}
        </div>
      </div>

      {testResult && !testing && <AgentTestResultBox result={testResult} />}

      <div style={styles.buttons}>
        {onTest && (
          <button
            type="button"
            data-testid="add-agent-test-btn"
            style={{ ...styles.button, opacity: !valid || testing ? 0.5 : 1 }}
            disabled={!valid || testing}
            onClick={onTest}
          >
            {testing ? 'Testing...' : 'Test'}
          </button>
        )}
        <span style={{ flex: 1 }} />
        <button type="button" data-testid="add-agent-cancel-btn" style={styles.button} onClick={onClose}>
          Cancel
        </button>
        <button
          type="button"
          data-testid="add-agent-save-btn"
          style={{ ...styles.primary, opacity: !valid || saving ? 0.5 : 1 }}
          disabled={!valid || saving}
          onClick={onSave}
        >
          {saving ? 'Saving...' : editing ? 'Save' : 'Add'}
        </button>
      </div>
    </ModalFrame>
  );
  return createPortal(dialog, document.body);
}
