import { useEffect, useState } from 'react';
import { apiFetch } from '../apiFetch';

export const securityGatePollMs = 30_000;

function gateOf(body: unknown): string | null {
  if (typeof body !== 'object' || body === null) return null;
  const gate = (body as { gate?: unknown }).gate;
  return typeof gate === 'string' && gate !== '' ? gate : null;
}

/**
 * The active project's security gate, asked for at once and every 30 s while a project is active.
 * A failed or gate-less answer keeps the last gate. A gate belongs to its project: a change of
 * project drops it, and answers for the project before are ignored.
 */
export function useSecurityGate(projectId: string | null): string | null {
  const [gate, setGate] = useState<string | null>(null);
  const [gateProjectId, setGateProjectId] = useState(projectId);
  if (gateProjectId !== projectId) {
    setGateProjectId(projectId);
    setGate(null);
  }

  useEffect(() => {
    if (!projectId) return;
    let active = true;
    // Polls may answer out of order; an older answer never replaces a newer one.
    let asked = 0;
    let applied = 0;
    const ask = async () => {
      const request = ++asked;
      try {
        const response = await apiFetch(`/api/security/summary?${new URLSearchParams({ projectId })}`);
        if (!response.ok) return;
        const answered = gateOf(await response.json());
        if (answered === null || !active || request < applied) return;
        applied = request;
        setGate(answered);
      } catch {
        // A background poll: the last gate stays on screen.
      }
    };
    void ask();
    const timer = setInterval(() => void ask(), securityGatePollMs);
    return () => {
      active = false;
      clearInterval(timer);
    };
  }, [projectId]);

  return gate;
}
