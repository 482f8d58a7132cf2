// The names the sidecar gives its agents (GET /api/adapters): the built-in ones and the custom
// agents, so every view names the agent that ran as the sidecar knows it.
import { apiFetch } from './apiFetch';
import { apiJson } from './apiJson';
import { asRecord, text } from './records/fields';

const labels = new Map<string, string>();

/** The sidecar's name for an agent id, once the list has been read. */
export function agentLabel(id: string): string | undefined {
  return labels.get(id);
}

/** Reads the list; a failed read leaves the names as they were. */
export async function loadAgentLabels(): Promise<void> {
  try {
    const response = await apiFetch('/api/adapters');
    if (!response.ok) return;
    const result = await apiJson(response);
    const agents = result.ok ? asRecord(result.data)?.agents : undefined;
    if (!Array.isArray(agents)) return;
    for (const entry of agents) {
      const agent = asRecord(entry);
      const id = agent ? text(agent, 'id') : undefined;
      const label = agent ? text(agent, 'label') : undefined;
      if (id && label) labels.set(id, label);
    }
  } catch {
    // The names stay as they were.
  }
}
