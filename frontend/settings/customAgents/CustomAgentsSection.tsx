import { type CSSProperties, useState } from 'react';
import type { CustomAgent } from '../../shell/records/serverRecords';
import { theme } from '../../shell/theme';
import { SettingsSwitch } from '../SettingsControls';
import { useSettingsView } from '../settingsView';
import { AddAgentModal } from './AddAgentModal';
import { type AgentTestResult, AgentTestResultBox } from './AgentTestResultBox';
import {
  agentBodyFromForm,
  agentFormFromRecord,
  type CustomAgentForm,
  emptyAgentForm,
  isAgentFormValid,
} from './customAgentForm';
import {
  deleteCustomAgent,
  fetchCustomAgents,
  runCustomAgentTest,
  saveCustomAgentRecord,
  switchCustomAgent,
} from './customAgentRequests';

const styles = {
  list: { display: 'flex', flexDirection: 'column', gap: 8, marginBottom: 12 },
  row: {
    display: 'flex',
    alignItems: 'center',
    gap: 10,
    padding: '10px 12px',
    borderRadius: 10,
    border: `1px solid ${theme.border}`,
    background: theme.bgSubtle,
  },
  text: { flex: 1, minWidth: 0 },
  name: { fontSize: 13, fontWeight: 500, color: theme.text },
  command: {
    fontFamily: theme.fontMono,
    fontSize: 11,
    color: theme.textMuted,
    overflow: 'hidden',
    textOverflow: 'ellipsis',
    whiteSpace: 'nowrap',
  },
  button: {
    background: 'transparent',
    border: `1px solid ${theme.border}`,
    borderRadius: 6,
    color: theme.text,
    fontSize: 11,
    padding: '4px 10px',
    cursor: 'pointer',
  },
  remove: { color: theme.error },
  add: {
    background: 'transparent',
    border: `1px dashed ${theme.border}`,
    borderRadius: 8,
    color: theme.textMuted,
    fontSize: 12,
    padding: '8px 14px',
    cursor: 'pointer',
    marginTop: 12,
  },
} satisfies Record<string, CSSProperties>;

function commandLine(agent: CustomAgent): string {
  return [agent.command, ...agent.argsTemplate].join(' ');
}

/** The registered custom agents: switch, edit, test and remove each; add new ones in the dialog. */
export function CustomAgentsSection() {
  const { customAgents, setCustomAgents } = useSettingsView();
  const [dialogOpen, setDialogOpen] = useState(false);
  const [editingAgentId, setEditingAgentId] = useState<string | null>(null);
  const [form, setForm] = useState<CustomAgentForm>(emptyAgentForm);
  const [saving, setSaving] = useState(false);
  const [agentTestTarget, setAgentTestTarget] = useState<string | null>(null);
  const [agentTestResult, setAgentTestResult] = useState<AgentTestResult | null>(null);

  const closeDialog = () => {
    setDialogOpen(false);
    setEditingAgentId(null);
    setForm(emptyAgentForm);
    setAgentTestResult(null);
  };

  const openToAdd = () => {
    setEditingAgentId(null);
    setForm(emptyAgentForm);
    setAgentTestResult(null);
    setDialogOpen(true);
  };

  const editCustomAgent = (agent: CustomAgent) => {
    setEditingAgentId(agent.id);
    setForm(agentFormFromRecord(agent));
    setAgentTestResult(null);
    setDialogOpen(true);
  };

  const saveCustomAgent = async () => {
    if (!isAgentFormValid(form)) return;
    setSaving(true);
    setAgentTestResult(null);
    if (await saveCustomAgentRecord(editingAgentId, agentBodyFromForm(form))) {
      const list = await fetchCustomAgents();
      if (list) setCustomAgents(list);
      setDialogOpen(false);
      setEditingAgentId(null);
      setForm(emptyAgentForm);
    }
    setSaving(false);
  };

  const setCustomAgentEnabled = (id: string, enabled: boolean) => {
    setCustomAgents((list) => list.map((agent) => (agent.id === id ? { ...agent, enabled } : agent)));
    void switchCustomAgent(id, enabled);
  };

  const removeCustomAgent = (id: string) => {
    setCustomAgents((list) => list.filter((agent) => agent.id !== id));
    void deleteCustomAgent(id);
  };

  const testCustomAgent = async (id: string) => {
    setAgentTestTarget(id);
    setAgentTestResult(null);
    setAgentTestResult(await runCustomAgentTest(id));
    setAgentTestTarget(null);
  };

  return (
    <div>
      {customAgents.length > 0 && (
        <div style={styles.list}>
          {customAgents.map((agent) => {
            const testing = agentTestTarget === agent.id;
            const frame: CSSProperties = agent.enabled
              ? { ...styles.row, border: `1px solid ${theme.accent}55`, background: `${theme.accent}0D` }
              : styles.row;
            return (
              <div key={agent.id} style={frame} data-testid={`custom-agent-${agent.id}`}>
                <div style={styles.text}>
                  <div style={styles.name}>{agent.displayName}</div>
                  <div style={styles.command} title={commandLine(agent)}>
                    {commandLine(agent)}
                  </div>
                </div>
                <SettingsSwitch
                  on={agent.enabled}
                  onToggle={() => setCustomAgentEnabled(agent.id, !agent.enabled)}
                  testId={`custom-agent-${agent.id}-switch`}
                  label={agent.displayName}
                />
                <button type="button" style={styles.button} onClick={() => editCustomAgent(agent)}>
                  Edit
                </button>
                <button
                  type="button"
                  style={{ ...styles.button, opacity: testing ? 0.5 : 1 }}
                  disabled={testing}
                  onClick={() => void testCustomAgent(agent.id)}
                >
                  {testing ? 'Testing...' : 'Test'}
                </button>
                <button type="button" style={{ ...styles.button, ...styles.remove }} onClick={() => removeCustomAgent(agent.id)}>
                  Remove
                </button>
              </div>
            );
          })}
        </div>
      )}
      {agentTestTarget === null && agentTestResult && <AgentTestResultBox result={agentTestResult} />}
      <button type="button" data-testid="settings-add-agent-btn" style={styles.add} onClick={openToAdd}>
        + Add Agent
      </button>
      <AddAgentModal
        open={dialogOpen}
        editing={editingAgentId !== null}
        form={form}
        onChange={setForm}
        onSave={() => void saveCustomAgent()}
        onClose={closeDialog}
        {...(editingAgentId !== null ? { onTest: () => void testCustomAgent(editingAgentId) } : {})}
        saving={saving}
        testing={agentTestTarget !== null}
        testResult={agentTestResult}
      />
    </div>
  );
}
