import { knownSettings, settingsAreKnown, useServerStore } from './serverStore';

export type NotificationPriority = 'low' | 'normal' | 'high';

export interface DesktopNotification {
  title: string;
  body: string;
  /** The browser replaces an earlier notification with the same tag. */
  tag?: string;
  /** Absent behaves as "normal". */
  priority?: NotificationPriority;
  onClick?: () => void;
}

export type NotificationLevel = 'all' | 'important' | 'none';

export const notificationLevelKey = 'kestrune:notifications';
const iconPath = '/favicon.svg';
const highPriorityShownMs = 15_000;
const otherShownMs = 8000;

// Page-wide and not persisted: set by initNotifications and by later permission answers.
let permitted = false;
let level: NotificationLevel = 'all';

function facility(): typeof Notification | undefined {
  return typeof Notification === 'undefined' ? undefined : Notification;
}

async function askPermission(notification: typeof Notification): Promise<boolean> {
  try {
    return (await notification.requestPermission()) === 'granted';
  } catch {
    return false;
  }
}

export async function initNotifications(): Promise<void> {
  const notification = facility();
  if (!notification) return;
  // The user's switch is known before the browser is asked for anything; unknown counts as off.
  const settings = await knownSettings();
  if (!settings?.desktopNotifications) return;
  if (notification.permission === 'granted') permitted = true;
  else if (notification.permission === 'default') permitted = await askPermission(notification);
  else permitted = false;
  let stored: string | null = null;
  try {
    stored = localStorage.getItem(notificationLevelKey);
  } catch {
    stored = null;
  }
  if (stored === 'all' || stored === 'important' || stored === 'none') level = stored;
}

/** True when a notification was shown. Never throws. */
export function sendNotification(notice: DesktopNotification): boolean {
  // The user's switch in the settings wins over everything else; until the settings have come,
  // the switch may be off, so nothing is shown.
  if (!settingsAreKnown() || useServerStore.getState().config.desktopNotifications === false) return false;
  const notification = facility();
  // Read afresh: a permission granted later (the settings' confirmation) counts without a reload.
  if (notification?.permission === 'granted') permitted = true;
  else if (notification) permitted = false;
  if (!permitted) {
    if (notification?.permission === 'default') {
      void askPermission(notification).then((granted) => {
        permitted = granted;
      });
    }
    return false;
  }
  if (!notification) return false;
  const priority = notice.priority ?? 'normal';
  if (level === 'none') return false;
  if (level === 'important' && priority === 'low') return false;
  if (document.hasFocus() && priority !== 'high') return false;
  try {
    const shown = new notification(notice.title, {
      body: notice.body,
      ...(notice.tag !== undefined ? { tag: notice.tag } : {}),
      silent: priority === 'low',
      icon: iconPath,
    });
    const { onClick } = notice;
    if (onClick) {
      shown.onclick = () => {
        window.focus();
        onClick();
        shown.close();
      };
    }
    setTimeout(() => shown.close(), priority === 'high' ? highPriorityShownMs : otherShownMs);
    return true;
  } catch {
    return false;
  }
}

export function notifyReviewNeeded(title: string, tier: string): boolean {
  const blocking = tier === 'block';
  return sendNotification({
    title: blocking ? 'Review Required' : 'Task Ready for Review',
    body: title,
    priority: blocking ? 'high' : 'normal',
    tag: 'review',
    onClick: () => window.dispatchEvent(new CustomEvent('kestrune:navigate', { detail: 'floor' })),
  });
}

export function notifyTaskCompleted(title: string, adapter: string): boolean {
  return sendNotification({ title: 'Task Completed', body: `${title} (${adapter})`, priority: 'normal', tag: 'task-complete' });
}

export function notifyAgentError(title: string, message: string): boolean {
  return sendNotification({
    title: 'Agent Error',
    body: `${title}: ${message.slice(0, 100)}`,
    priority: 'high',
    tag: 'agent-error',
  });
}

/** For tests: the module state of a freshly loaded page. */
export function resetNotifications(): void {
  permitted = false;
  level = 'all';
}
