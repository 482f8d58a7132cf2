// What the shell offers the modules that are loaded on demand.
export { create } from 'zustand';
export { apiFetch, type ApiRequestOptions } from './apiFetch';
export { apiJson, type ApiJsonResult } from './apiJson';
export { appUpdates, type UpdateChannel, type UpdateInfo } from './appUpdates';
export { pathSegment } from './apiPath';
export { type LocaleTable, supportedLocales, useI18n } from './i18n';
export { getAppVersion, getUpdateChannel, setAppVersion, useAppVersion } from './appVersion';
export { MarkdownView, type MarkdownViewProps } from '../goals/MarkdownView';
export { type LiveEvent, type LiveEventListener, useEventStreamStore } from './eventStream';
export {
  defaultMissionRun,
  type MissionRunState,
  type MissionTab,
  useActiveRun,
  useMissionStore,
} from './missionStore';
export { type DesktopNotification, sendNotification } from './notifications';
export { openExternalUrl } from './openExternalUrl';
export { postWithImages, type ImagePost } from './postWithImages';
export * from './records/missionRecords';
export * from './records/pipelineRecords';
export * from './records/serverRecords';
export { objectFromJson, parseJsonText, textListFromJson } from './records/jsonText';
export { adapterColor, adapterDisplayName, modKeyLabel, titleCase } from './displayHelpers';
export {
  type ChecklistItem,
  type FileReviewMark,
  type ReviewQueueItem,
  type RiskEntry,
  type TeamAssignment,
  useReviewStore,
} from './reviewStore';
export { type AgentRun, useRunStore } from './runStore';
export { type SandboxSettings, type ServerSettings, useServerStore } from './serverStore';
export { theme } from './theme';
export { trackEvent } from './trackEvent';
export { type OrgMembershipEntry, useUIStore } from './uiStore';
