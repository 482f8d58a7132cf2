// The page events the frame handles: window events with the product prefix, fired by the host's
// scripts, by views and by the frame's own parts.
export const navigateEvent = 'kestrune:navigate';
export const aboutEvent = 'kestrune:about';
export const bugReportEvent = 'kestrune:bug-report';
export const reflectOpenEvent = 'kestrune:reflect-open';
export const commandPaletteEvent = 'kestrune:command-palette';
export const learningModeEvent = 'kestrune:learning-mode';
export const configChangedEvent = 'kestrune:config-changed';
export const openMissionEvent = 'kestrune:open-mission';
export const openGitHubReposEvent = 'kestrune:open-github-repos';
export const projectAddedEvent = 'kestrune:project_added';
/** Fired after every finished sign-in, once the sidecar holds the tokens; no detail. */
export const authCompleteEvent = 'kestrune:auth-complete';
/** Fired by the desktop host when its own sign-in failed; the detail is a text saying why. */
export const authErrorEvent = 'kestrune:auth-error';
/** Fired by the host before each restart of the sidecar, with the detail {attempt, backoffMs}. */
export const sidecarRestartEvent = 'kestrune:sidecar-restart';

/** Local storage: "true" once the first-run set-up was finished or skipped. */
export const wizardCompletedKey = 'kestrune:wizard_completed';
/** Local storage: "true" or "false", the sidebar's collapsed state. */
export const sidebarCollapsedKey = 'kestrune:sidebar_collapsed';
/** Local storage: set by the host when its tray asked for a new mission before the page could take the event. */
export const pendingOpenMissionKey = 'kestrune:pending-open-mission';
/** Local storage: the user's name as the set-up wizard stored it, title-cased. */
export const userNameKey = 'kestrune:userName';
