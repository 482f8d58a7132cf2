import { SettingsSwitch } from './SettingsControls';
import { SettingsRow } from './SettingsRow';
import { useSettingsView } from './settingsView';

/** Saves at once; switching on also asks the system for permission and shows one confirmation. */
export function NotificationsSection() {
  const { configDraft, saveConfig } = useSettingsView();
  const toggle = async () => {
    const next = !configDraft.desktopNotifications;
    void saveConfig({ desktopNotifications: next });
    if (!next) return;
    const { notifyDesktopNotificationsEnabled } = await import('../shell/notificationConfirmation');
    await notifyDesktopNotificationsEnabled();
  };
  return (
    <SettingsRow
      title="Desktop notifications"
      explanation="Show a system notification when a mission completes while minimized, or when a task needs review."
      control={
        <SettingsSwitch
          on={configDraft.desktopNotifications}
          onToggle={() => void toggle()}
          testId="toggle-desktop-notifications"
        />
      }
    />
  );
}
