// Names the page shares with the desktop host. The host keeps its own copy of them
// (src/shell/page_contract.h); a change here needs the same change there.

/** The protocol of pages the host serves itself on Linux: `asset://localhost/...`. */
export const hostScheme = 'asset';

/**
 * The event the host fires into a page of its own scheme that it keeps, because its sidecar never
 * listened; every other such page it replaces with the sidecar's page once loaded.
 */
export const firstPageKeptEvent = 'kestrune:first-page-kept';

/** The host name of the host's asset origin in its Windows form, `http://asset.localhost` (no port). */
export const hostAssetHostName = 'asset.localhost';

/** The window global through which the page invokes host commands. */
export const bridgeGlobal = '__KESTRUNE_BRIDGE__';

/** The attribute that marks an area the window is dragged by; the host's drag script looks for it. */
export const dragRegionAttribute = 'data-kestrune-drag-region';

/** Host commands this page invokes. */
export const hostCommand = {
  apiFetch: 'api_fetch',
  apiFetchBatch: 'api_fetch_batch',
  openUrl: 'open_url',
  setAgentsActive: 'set_agents_active',
  setTrayVisible: 'set_tray_visible',
  openLearningWindow: 'open_learning_window',
  checkForUpdate: 'check_for_update',
  installUpdate: 'install_update',
} as const;

/** The window shell's own open command: opens a URL with the system (argument `url`). */
export const shellOpenCommand = 'opener:open';

/**
 * The window shell's own file dialog (arguments `title`, `multiple`, `directory`): a path, or null
 * on cancel; the call is refused when the shell has no dialog to show.
 */
export const shellDialogOpenCommand = 'dialog:open';

/** The window shell's command that opens a page in a window of its own (label, url, title, width, height). */
export const webviewCreateWindowCommand = 'webview:create_window';

/** The window shell's own restart command: restarts the application (no arguments). */
export const shellRestartCommand = 'process:restart';
