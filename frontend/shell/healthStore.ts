import { create } from 'zustand';

export interface Health {
  status: string;
  version: string;
}

export type HealthState =
  | { phase: 'loading' }
  | { phase: 'ready'; health: Health }
  | { phase: 'unreachable'; message: string };

interface HealthStore {
  state: HealthState;
  load: () => Promise<void>;
}

const notAnswering = 'The Kestrune server is not answering.';

async function fetchHealth(): Promise<HealthState> {
  let response: Response;
  try {
    // Same origin: the sidecar's HttpOnly session cookie goes along by default.
    response = await fetch('/api/health', { headers: { Accept: 'application/json' } });
  } catch {
    return { phase: 'unreachable', message: notAnswering };
  }
  if (!response.ok) {
    return {
      phase: 'unreachable',
      message: `The Kestrune server answered HTTP ${response.status}.`,
    };
  }
  let body: unknown;
  try {
    body = await response.json();
  } catch {
    body = undefined;
  }
  if (
    typeof body === 'object' &&
    body !== null &&
    'status' in body &&
    'version' in body &&
    typeof body.status === 'string' &&
    typeof body.version === 'string'
  ) {
    return { phase: 'ready', health: { status: body.status, version: body.version } };
  }
  return { phase: 'unreachable', message: 'The Kestrune server sent an answer this page cannot read.' };
}

// Only the newest request may set the state, so a slow earlier answer never overwrites a fresh one.
let latestRequest = 0;

export const useHealthStore = create<HealthStore>()((set) => ({
  state: { phase: 'loading' },
  load: async () => {
    const request = ++latestRequest;
    const next = await fetchHealth();
    if (request === latestRequest) set({ state: next });
  },
}));
