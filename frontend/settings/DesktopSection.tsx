import type { CSSProperties } from 'react';
import { useI18n } from '../shell/i18n';
import { supportedLocales } from '../shell/i18n/locales';
import { reloadPage } from '../shell/pageReload';
import { theme } from '../shell/theme';
import { languageName } from './applicationSettings';
import { resetKestruneData } from './dataReset';
import { fieldSelectStyle } from './fieldStyles';
import { SettingsSwitch } from './SettingsControls';
import { SettingsRow } from './SettingsRow';
import { useSettingsView } from './settingsView';

const wizardKey = 'kestrune:wizard_completed';

const outlineButtonStyle: CSSProperties = {
  padding: '6px 14px',
  background: 'transparent',
  color: theme.text,
  border: `1px solid ${theme.border}`,
  borderRadius: 8,
  fontSize: 12,
  cursor: 'pointer',
};

const resetButtonStyle: CSSProperties = { ...outlineButtonStyle, color: theme.error, borderColor: theme.error };

/** The interface language; the translation provider stores it, tells the sidecar and loads the table. */
export function LanguageSelect() {
  const { locale, setLocale, t } = useI18n();
  return (
    <SettingsRow
      title={t('settings.language')}
      explanation={t('settings.language.description')}
      control={
        <select
          aria-label={t('settings.language')}
          style={fieldSelectStyle}
          value={locale}
          onChange={(event) => setLocale(event.target.value)}
        >
          {supportedLocales.map(({ code }) => (
            <option key={code} value={code}>
              {languageName(code)}
            </option>
          ))}
        </select>
      }
    />
  );
}

export function DesktopSection() {
  const { configDraft, saveConfig } = useSettingsView();
  const restartWizard = () => {
    window.localStorage.removeItem(wizardKey);
    reloadPage();
  };
  return (
    <>
      <LanguageSelect />
      <SettingsRow
        title="Setup Wizard"
        explanation="Re-run the first-launch onboarding wizard"
        control={
          <button type="button" style={outlineButtonStyle} onClick={restartWizard}>
            Restart
          </button>
        }
      />
      <SettingsRow
        title="Show system tray icon"
        explanation="Quick access to Mission, Goal, and navigation from the menu bar. Takes effect on restart."
        control={
          <SettingsSwitch
            on={configDraft.showSystemTray}
            onToggle={() => void saveConfig({ showSystemTray: !configDraft.showSystemTray })}
            testId="toggle-system-tray"
          />
        }
      />
      <SettingsRow
        title="Telemetry"
        explanation="Anonymous usage analytics to help improve Kestrune. No code or prompts are sent."
        control={
          <SettingsSwitch
            on={configDraft.telemetry}
            onToggle={() => void saveConfig({ telemetry: !configDraft.telemetry })}
            testId="toggle-telemetry"
          />
        }
      />
      <SettingsRow
        title="Reset Kestrune data"
        titleColor={theme.error}
        explanation={
          <span style={{ display: 'block', maxWidth: 420 }}>
            Permanently removes all Kestrune data on this machine: settings, mission history, goals, verifier logs,
            saved sessions, and stored cookies. Cannot be undone.
          </span>
        }
        control={
          <button
            type="button"
            style={resetButtonStyle}
            data-testid="reset-kestrune-data"
            onClick={() => void resetKestruneData()}
          >
            Reset
          </button>
        }
      />
    </>
  );
}
