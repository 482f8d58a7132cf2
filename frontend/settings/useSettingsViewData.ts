import { type Dispatch, type SetStateAction, useCallback, useEffect, useReducer, useState } from 'react';
import { settingsDataGlobal, settingsLoadedEvent } from '../shell/bootPoll';
import { asRecord } from '../shell/records/fields';
import type {
  AdapterHealth,
  AdapterPaths,
  PipelineProfile,
  ServerConfig,
  ServerHealth,
} from '../shell/records/serverRecords';
import { useServerStore } from '../shell/serverStore';
import { sendConfigChange } from './configSave';
import type { RequestLane } from './requestLane';
import type { ConfigDraft, SettingsViewData } from './settingsView';

/** A copy of a store value that follows each change of it and that the view may change itself. */
function useStoreCopy<T>(storeValue: T): [T, Dispatch<SetStateAction<T>>] {
  const [copy, setCopy] = useState(storeValue);
  const [seen, setSeen] = useState(storeValue);
  if (seen !== storeValue) {
    setSeen(storeValue);
    setCopy(storeValue);
  }
  return [copy, setCopy];
}

interface SettingsDataGlobal {
  server: ServerHealth | null;
  adapters: AdapterHealth[];
  paths: AdapterPaths;
  profiles: PipelineProfile[];
}

/** What the boot poll last left on the window; each part missing or of the wrong shape counts as empty. */
function settingsDataFallback(): SettingsDataGlobal {
  const data = asRecord((window as unknown as Record<string, unknown>)[settingsDataGlobal]) ?? {};
  return {
    server: (asRecord(data.server) as ServerHealth | null) ?? null,
    adapters: Array.isArray(data.adapters) ? (data.adapters as AdapterHealth[]) : [],
    paths: (asRecord(data.paths) as AdapterPaths | null) ?? {},
    profiles: Array.isArray(data.profiles) ? (data.profiles as PipelineProfile[]) : [],
  };
}

/** The view's data: the store's fields, the window's copy where the store has none yet, and the working copies. */
export function useSettingsViewData(): SettingsViewData {
  const adapters = useServerStore((state) => state.adapters);
  const paths = useServerStore((state) => state.paths);
  const server = useServerStore((state) => state.server);
  const profiles = useServerStore((state) => state.profiles);
  const config = useServerStore((state) => state.config);

  // Each "settings-loaded" draws the view again, so the window's data is read afresh.
  const [, redraw] = useReducer((count: number) => count + 1, 0);
  useEffect(() => {
    window.addEventListener(settingsLoadedEvent, redraw);
    return () => window.removeEventListener(settingsLoadedEvent, redraw);
  }, []);
  const fallback = settingsDataFallback();

  const [configDraft, setConfigDraft] = useStoreCopy<ConfigDraft>(config);
  const [customAgents, setCustomAgents] = useStoreCopy(useServerStore((state) => state.customAgents));
  const [remoteHosts, setRemoteHosts] = useStoreCopy(useServerStore((state) => state.remoteHosts));
  const [sandboxes, setSandboxes] = useStoreCopy(useServerStore((state) => state.sandboxes));
  const [sandboxEngine, setSandboxEngine] = useStoreCopy(useServerStore((state) => state.sandboxEngine));
  const [dockerAvailable] = useStoreCopy(useServerStore((state) => state.dockerAvailable));
  const [qemuAvailable] = useStoreCopy(useServerStore((state) => state.qemuAvailable));

  const saveConfig = useCallback(
    (change: ServerConfig, lane?: RequestLane) => {
      setConfigDraft((draft) => ({ ...draft, ...change }) as ConfigDraft);
      const send = () => sendConfigChange(change);
      return lane ? lane.run(send) : send();
    },
    [setConfigDraft],
  );

  const viewAdapters = adapters.length > 0 ? adapters : fallback.adapters;
  const viewPaths = Object.keys(paths).length > 0 ? paths : fallback.paths;
  const viewServer = server ?? fallback.server;
  const viewProfiles = profiles.length > 0 ? profiles : fallback.profiles;

  return {
    configDraft,
    saveConfig,
    viewAdapters,
    viewPaths,
    viewServer,
    viewProfiles,
    customAgents,
    setCustomAgents,
    remoteHosts,
    setRemoteHosts,
    sandboxes,
    setSandboxes,
    sandboxEngine,
    setSandboxEngine,
    dockerAvailable,
    qemuAvailable,
  };
}
