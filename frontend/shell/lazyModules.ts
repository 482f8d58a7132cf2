import { lazy } from 'react';

// Each is a module of its own, fetched the first time it is drawn.
export const Floor = lazy(() => import('../missions/floor/Floor'));
export const Floor3DCommandCenter = lazy(() => import('../missions/commandCenter/Floor3DCommandCenter'));
export const Agentflow = lazy(() => import('../missions/agentflow/Agentflow'));
export const TaskBoard = lazy(() => import('../missions/TaskBoard'));
export const Sessions = lazy(() => import('../missions/sessions/Sessions'));
export const Activity = lazy(() => import('../missions/Activity'));
export const Plans = lazy(() => import('../settings/views/plans/Plans'));
export const Papers = lazy(() => import('../settings/views/papers/Papers'));
export const Vault = lazy(() => import('../settings/views/vault/Vault'));
export const Ledger = lazy(() => import('../settings/views/ledger/Ledger'));
export const Performance = lazy(() => import('../settings/views/performance/Performance'));
export const Security = lazy(() => import('../settings/views/security/Security'));
export const Settings = lazy(() => import('../settings/Settings'));

export const SetupWizard = lazy(() => import('../settings/SetupWizard'));
export const LearnPanel = lazy(() => import('../missions/learning/LearnPanel'));
export const ReviewWorkspace = lazy(() => import('../missions/ReviewWorkspace'));
export const MissionBar = lazy(() => import('../missions/MissionBar'));
export const AboutModal = lazy(() => import('../settings/views/AboutModal'));
export const BugReportModal = lazy(() => import('../settings/views/BugReportModal'));
export const ReflectModal = lazy(() => import('../missions/reflect/ReflectModal'));

// The update banner's dialogs, with the Markdown view, fetched once the banner shows.
export const WhatsNewModal = lazy(() => import('./WhatsNewModal'));
export const ChangelogModal = lazy(() => import('./ChangelogModal'));
