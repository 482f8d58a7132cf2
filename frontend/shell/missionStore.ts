import { create } from 'zustand';
import { apiFetch } from './apiFetch';
import { apiJson } from './apiJson';
import { pathSegment } from './apiPath';
import { asRecord } from './records/fields';
import type { MissionClassification, MissionMode, MissionResult } from './records/missionRecords';
import type { AdapterName } from './records/serverRecords';
import { answerErrorText } from './errorText';

export type MissionPhase = 'idle' | 'running' | 'complete' | 'error';

/** One quick mission in a tab of the mission bar. */
export interface MissionRunState {
  phase: MissionPhase;
  missionId: string | null;
  intent: string;
  adapter: AdapterName;
  model: string | null;
  autoModel: boolean;
  optimizationStrategy: string;
  mode: MissionMode;
  contextInherited: boolean;
  sandboxWrite: boolean;
  tokenBudget: number;
  tokensIn: number;
  tokensOut: number;
  /** Output chunks as received, the last `maxOutputChunks` of them. */
  outputLines: string[];
  startedAt: number | null;
  result: MissionResult | null;
  errorMessage: string | null;
  classification: MissionClassification | null;
  minimized: boolean;
  attachments: string[];
  projectId: string | null;
  followUpContext: string | null;
}

export interface MissionTab {
  id: string;
  run: MissionRunState;
}

export const maxTabs = 5;
export const maxOutputChunks = 500;
export const maxRecentMissions = 20;

export const defaultMissionRun: Readonly<MissionRunState> = Object.freeze({
  phase: 'idle',
  missionId: null,
  intent: '',
  adapter: 'claude',
  model: null,
  autoModel: true,
  optimizationStrategy: 'auto',
  mode: 'standard',
  contextInherited: false,
  sandboxWrite: false,
  tokenBudget: 0,
  tokensIn: 0,
  tokensOut: 0,
  outputLines: [],
  startedAt: null,
  result: null,
  errorMessage: null,
  classification: null,
  minimized: false,
  attachments: [],
  projectId: null,
  followUpContext: null,
});

export function freshMissionRun(): MissionRunState {
  return { ...defaultMissionRun, outputLines: [], attachments: [] };
}

const randomPiece = () => Math.random().toString(36).slice(2, 10);

function newTab(run: MissionRunState = freshMissionRun()): MissionTab {
  return { id: randomPiece() + randomPiece(), run };
}

/** The tabs and active tab after closing `tabId`: the tab before it becomes active, else the new first. */
export function closedTabs(
  tabs: MissionTab[],
  activeTabId: string | null,
  tabId: string,
): { tabs: MissionTab[]; activeTabId: string | null } {
  const index = tabs.findIndex((tab) => tab.id === tabId);
  if (index < 0) return { tabs, activeTabId };
  const left = tabs.filter((tab) => tab.id !== tabId);
  if (left.length === 0) return { tabs: [], activeTabId: null };
  if (tabId !== activeTabId) return { tabs: left, activeTabId };
  return { tabs: left, activeTabId: (left[Math.max(index - 1, 0)] as MissionTab).id };
}

/** Extra fields of a live event that a mission tab reads. */
export interface MissionEventFields {
  tokensIn?: number;
  tokensOut?: number;
  adapter?: string;
}

function withOutput(lines: string[], chunk: string): string[] {
  const next = [...lines, chunk];
  return next.length > maxOutputChunks ? next.slice(next.length - maxOutputChunks) : next;
}

function runAfterEvent(
  run: MissionRunState,
  type: string,
  data: string | undefined,
  extra: MissionEventFields,
): MissionRunState | null {
  switch (type) {
    case 'agent:stdout':
      return data === undefined ? null : { ...run, outputLines: withOutput(run.outputLines, data) };
    case 'agent:token_update':
      return {
        ...run,
        tokensIn: extra.tokensIn ?? run.tokensIn,
        tokensOut: extra.tokensOut ?? run.tokensOut,
      };
    case 'agent:error':
      return { ...run, phase: 'error', errorMessage: data ?? 'Unknown error' };
    case 'agent:started':
      return extra.adapter === undefined ? null : { ...run, adapter: extra.adapter };
    default:
      return null;
  }
}

export interface MissionState {
  barOpen: boolean;
  tabs: MissionTab[];
  activeTabId: string | null;
  recentMissions: MissionResult[];
  openBar: () => void;
  closeBar: () => void;
  createTab: () => void;
  closeTab: (tabId: string) => void;
  closeTabBackground: (tabId: string) => void;
  closeTabWithStop: (tabId: string) => Promise<void>;
  switchTab: (tabId: string) => void;
  createTabForRunningMission: (missionId: string, adapter: AdapterName, mode: MissionMode) => void;
  setClassification: (classification: MissionClassification) => void;
  setIntent: (intent: string) => void;
  setModel: (model: string | null) => void;
  setMode: (mode: MissionMode) => void;
  setContextInherited: (inherited: boolean) => void;
  setSandboxWrite: (sandboxWrite: boolean) => void;
  setTokenBudget: (tokenBudget: number) => void;
  setAutoModel: (autoModel: boolean) => void;
  setOptimizationStrategy: (strategy: string) => void;
  setAdapter: (adapter: AdapterName) => void;
  setProjectId: (projectId: string | null) => void;
  addAttachment: (path: string) => void;
  removeAttachment: (path: string) => void;
  clearAttachments: () => void;
  startMission: (missionId: string) => void;
  updateRunAdapter: (adapter: AdapterName) => void;
  updateTokens: (tokensIn: number, tokensOut: number) => void;
  appendOutput: (chunk: string) => void;
  completeMission: (result: MissionResult) => void;
  failMission: (message: string) => void;
  resetRun: () => void;
  minimizeMission: () => void;
  restoreMission: () => void;
  applyWSEventToTab: (missionId: string, type: string, data?: string, extra?: MissionEventFields) => void;
  setRecentMissions: (missions: MissionResult[]) => void;
}

const firstTab = newTab();

export const useMissionStore = create<MissionState>()((set, get) => {
  const activeRun = (): MissionRunState | undefined => {
    const { tabs, activeTabId } = get();
    return tabs.find((tab) => tab.id === activeTabId)?.run;
  };
  /** Changes the active tab's run; nothing while no tab is active. */
  const changeActive = (change: (run: MissionRunState) => Partial<MissionRunState>, alsoSet: Partial<MissionState> = {}) => {
    const { tabs, activeTabId } = get();
    if (activeTabId === null || !tabs.some((tab) => tab.id === activeTabId)) return;
    set({
      ...alsoSet,
      tabs: tabs.map((tab) => (tab.id === activeTabId ? { ...tab, run: { ...tab.run, ...change(tab.run) } } : tab)),
    });
  };
  const close = (tabId: string) => {
    const { tabs, activeTabId } = get();
    set(closedTabs(tabs, activeTabId, tabId));
  };

  return {
    barOpen: false,
    tabs: [firstTab],
    activeTabId: firstTab.id,
    recentMissions: [],

    openBar: () => set({ barOpen: true }),
    closeBar: () => {
      const run = activeRun();
      // A mission running in view keeps the bar; minimise it to close the bar.
      if (run && run.phase === 'running' && !run.minimized) return;
      set({ barOpen: false });
    },
    createTab: () => {
      const { tabs } = get();
      if (tabs.length >= maxTabs) return;
      const tab = newTab();
      set({ tabs: [...tabs, tab], activeTabId: tab.id });
    },
    closeTab: close,
    closeTabBackground: close,
    closeTabWithStop: async (tabId) => {
      const missionId = get().tabs.find((tab) => tab.id === tabId)?.run.missionId;
      if (missionId) {
        const refusal = await stopRefusal(missionId);
        // A mission that may still run keeps its tab, which tells why it was not stopped.
        if (refusal !== null) {
          set({
            tabs: get().tabs.map((tab) => (tab.id === tabId ? { ...tab, run: { ...tab.run, errorMessage: refusal } } : tab)),
          });
          return;
        }
      }
      close(tabId);
    },
    switchTab: (tabId) => set({ activeTabId: tabId }),
    createTabForRunningMission: (missionId, adapter, mode) => {
      const { tabs } = get();
      if (tabs.length >= maxTabs || tabs.some((tab) => tab.run.missionId === missionId)) return;
      const tab = newTab({ ...freshMissionRun(), phase: 'running', missionId, adapter, mode, startedAt: Date.now() });
      set({ tabs: [...tabs, tab], activeTabId: tab.id });
    },
    setClassification: (classification) =>
      changeActive((run) => ({
        classification,
        adapter: run.adapter === defaultMissionRun.adapter ? classification.recommendedAdapter : run.adapter,
        mode: run.mode === defaultMissionRun.mode ? classification.recommendedMode : run.mode,
      })),
    setIntent: (intent) => changeActive(() => ({ intent })),
    setModel: (model) => changeActive(() => ({ model })),
    setMode: (mode) => changeActive(() => ({ mode })),
    setContextInherited: (contextInherited) => changeActive(() => ({ contextInherited })),
    setSandboxWrite: (sandboxWrite) => changeActive(() => ({ sandboxWrite })),
    setTokenBudget: (tokenBudget) => changeActive(() => ({ tokenBudget })),
    setAutoModel: (autoModel) => changeActive(() => ({ autoModel })),
    setOptimizationStrategy: (optimizationStrategy) => changeActive(() => ({ optimizationStrategy })),
    setAdapter: (adapter) => changeActive(() => ({ adapter, model: null, autoModel: false })),
    setProjectId: (projectId) =>
      changeActive((run) => ({ projectId, attachments: projectId === run.projectId ? run.attachments : [] })),
    addAttachment: (path) =>
      changeActive((run) => ({ attachments: run.attachments.includes(path) ? run.attachments : [...run.attachments, path] })),
    removeAttachment: (path) => changeActive((run) => ({ attachments: run.attachments.filter((entry) => entry !== path) })),
    clearAttachments: () => changeActive(() => ({ attachments: [] })),
    startMission: (missionId) =>
      changeActive(() => ({
        phase: 'running',
        missionId,
        tokensIn: 0,
        tokensOut: 0,
        outputLines: [],
        startedAt: Date.now(),
        result: null,
        errorMessage: null,
        minimized: false,
      })),
    updateRunAdapter: (adapter) => changeActive(() => ({ adapter })),
    updateTokens: (tokensIn, tokensOut) => changeActive(() => ({ tokensIn, tokensOut })),
    appendOutput: (chunk) => changeActive((run) => ({ outputLines: withOutput(run.outputLines, chunk) })),
    completeMission: (result) => {
      if (activeRun() === undefined) return;
      const recentMissions = [result, ...get().recentMissions.filter((entry) => entry.id !== result.id)].slice(
        0,
        maxRecentMissions,
      );
      changeActive(() => ({ phase: 'complete', result }), { recentMissions });
    },
    failMission: (errorMessage) => changeActive(() => ({ phase: 'error', errorMessage })),
    resetRun: () => changeActive(() => freshMissionRun()),
    minimizeMission: () => changeActive(() => ({ minimized: true }), { barOpen: false }),
    restoreMission: () => changeActive(() => ({ minimized: false }), { barOpen: true }),
    applyWSEventToTab: (missionId, type, data, extra = {}) => {
      const { tabs } = get();
      const tab = tabs.find((candidate) => candidate.run.missionId === missionId);
      const run = tab && runAfterEvent(tab.run, type, data, extra);
      if (!tab || !run) return;
      set({ tabs: tabs.map((candidate) => (candidate === tab ? { ...tab, run } : candidate)) });
    },
    setRecentMissions: (recentMissions) => set({ recentMissions }),
  };
});

export const stopFailedText = 'Failed to stop mission';

/** Null when the sidecar stopped the mission, else the text that says why not. */
async function stopRefusal(missionId: string): Promise<string | null> {
  let response: Response;
  try {
    response = await apiFetch(`/api/missions/${pathSegment(missionId)}/stop`, { method: 'POST' });
  } catch {
    return stopFailedText;
  }
  if (response.ok) return null;
  const result = await apiJson(response);
  return answerErrorText(result.ok ? result.data : undefined, `${stopFailedText} (HTTP ${response.status})`);
}

/** The active tab's run, or the default run when no tab is active. */
export function useActiveRun(): MissionRunState {
  return useMissionStore(
    (state) => state.tabs.find((tab) => tab.id === state.activeTabId)?.run ?? (defaultMissionRun as MissionRunState),
  );
}

/** Opens a tab for each mission the sidecar still runs; the bar stays as it is. */
export async function restoreRunningMissions(): Promise<void> {
  try {
    const response = await apiFetch(`/api/missions?${new URLSearchParams({ status: 'running' })}`);
    if (!response.ok) return;
    const result = await apiJson(response);
    const data = result.ok ? asRecord(result.data)?.data : undefined;
    if (!Array.isArray(data)) return;
    for (const entry of data) {
      const item = asRecord(entry);
      if (!item || typeof item.id !== 'string') continue;
      const adapter = typeof item.assigned_adapter === 'string' ? item.assigned_adapter : 'claude';
      const mode = typeof item.mode === 'string' ? (item.mode as MissionMode) : 'standard';
      useMissionStore.getState().createTabForRunningMission(item.id, adapter, mode);
    }
  } catch {
    // Tabs stay as they are.
  }
}
