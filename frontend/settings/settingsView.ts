import { createContext, type Dispatch, type SetStateAction, useContext } from 'react';
import type {
  AdapterHealth,
  AdapterPaths,
  CustomAgent,
  PipelineProfile,
  RemoteHost,
  SandboxWorkspace,
  ServerConfig,
  ServerHealth,
} from '../shell/records/serverRecords';
import type { SandboxSettings, ServerSettings } from '../shell/serverStore';
import type { RequestLane } from './requestLane';

/** The view's working copy of the settings: the store's, with the keys this view has just saved. */
export type ConfigDraft = ServerSettings & Omit<ServerConfig, keyof ServerSettings>;

/** What the settings view gives its sections. */
export interface SettingsViewData {
  configDraft: ConfigDraft;
  /**
   * Shows the change at once and sends it; settles once the sidecar answered and the page was
   * told. A `lane` keeps one field's requests in the order they were made.
   */
  saveConfig: (change: ServerConfig, lane?: RequestLane) => Promise<void>;
  viewAdapters: AdapterHealth[];
  viewPaths: AdapterPaths;
  viewServer: ServerHealth | null;
  viewProfiles: PipelineProfile[];
  customAgents: CustomAgent[];
  setCustomAgents: Dispatch<SetStateAction<CustomAgent[]>>;
  remoteHosts: RemoteHost[];
  setRemoteHosts: Dispatch<SetStateAction<RemoteHost[]>>;
  sandboxes: SandboxWorkspace[];
  setSandboxes: Dispatch<SetStateAction<SandboxWorkspace[]>>;
  sandboxEngine: SandboxSettings;
  setSandboxEngine: Dispatch<SetStateAction<SandboxSettings>>;
  dockerAvailable: boolean;
  qemuAvailable: boolean;
}

export const SettingsViewContext = createContext<SettingsViewData | null>(null);

/** The settings view's data, for the sections drawn inside it. */
export function useSettingsView(): SettingsViewData {
  const view = useContext(SettingsViewContext);
  if (view === null) throw new Error('useSettingsView is for sections inside the settings view');
  return view;
}
