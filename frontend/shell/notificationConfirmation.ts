// Loaded on demand by the settings when desktop notifications are switched on.

export interface ConfirmationOptions {
  notification?: typeof Notification;
  requestPermission?: () => Promise<NotificationPermission>;
  permission?: NotificationPermission;
  title?: string;
  body?: string;
}

export interface ConfirmationResult {
  permission: NotificationPermission;
  fired: boolean;
}

const defaultBody = 'Notifications are enabled. You’ll get alerts when a mission completes or needs review.';

/** Asks for permission where needed and shows one confirmation. Never throws. */
export async function notifyDesktopNotificationsEnabled(options: ConfirmationOptions = {}): Promise<ConfirmationResult> {
  const notification = options.notification ?? (typeof Notification === 'undefined' ? undefined : Notification);
  if (!notification) return { permission: 'denied', fired: false };
  let permission = options.permission ?? notification.permission;
  if (permission === 'default') {
    try {
      permission = await (options.requestPermission ?? (() => notification.requestPermission()))();
    } catch {
      permission = 'denied';
    }
  }
  if (permission !== 'granted') return { permission, fired: false };
  try {
    new notification(options.title ?? 'Kestrune', { body: options.body ?? defaultBody, silent: false });
    return { permission, fired: true };
  } catch {
    return { permission, fired: false };
  }
}
