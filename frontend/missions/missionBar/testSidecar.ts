// Test helper: a stand-in for the sidecar behind the page's fetch, answering by "METHOD path".
import { vi } from 'vitest';
import { freshMissionRun, type MissionRunState, useMissionStore } from '../../shell/missionStore';

export type Answer = { status: number; body?: unknown; text?: string } | 'fail';
export type Route = Answer | ((body: unknown) => Answer | Promise<Answer>);

export interface Sent {
  method: string;
  path: string;
  body: unknown;
}

export const sent: Sent[] = [];

/** A path without an answer is a 404 with an error body. */
export function stubSidecar(routes: Record<string, Route>): void {
  sent.length = 0;
  vi.stubGlobal(
    'fetch',
    vi.fn(async (input: string | URL | Request, init?: RequestInit) => {
      const method = init?.method ?? 'GET';
      const path = String(input);
      const body =
        typeof init?.body === 'string' ? JSON.parse(init.body) : init?.body instanceof FormData ? init.body : undefined;
      sent.push({ method, path, body });
      const route = routes[`${method} ${path}`];
      const answer =
        typeof route === 'function' ? await route(body) : (route ?? { status: 404, body: { error: 'Not found' } });
      if (answer === 'fail') throw new TypeError('Failed to fetch');
      return new Response(answer.text ?? JSON.stringify(answer.body ?? {}), { status: answer.status });
    }),
  );
}

export const sentTo = (method: string, path: string) => sent.filter((entry) => entry.method === method && entry.path === path);

/** One active tab holding `run` (over the defaults), the bar as given. */
export function setRun(run: Partial<MissionRunState>, barOpen = true): void {
  useMissionStore.setState({
    barOpen,
    tabs: [{ id: 'tab-1', run: { ...freshMissionRun(), ...run } }],
    activeTabId: 'tab-1',
    recentMissions: [],
  });
}

export const activeRun = (): MissionRunState => {
  const { tabs, activeTabId } = useMissionStore.getState();
  return (tabs.find((tab) => tab.id === activeTabId) as { run: MissionRunState }).run;
};
