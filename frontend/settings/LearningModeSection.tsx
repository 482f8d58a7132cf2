import { learningModeEvent } from '../shell/pageEvents';
import { SettingsSwitch } from './SettingsControls';
import { InlineCode, SettingsRow } from './SettingsRow';
import { useSettingsView } from './settingsView';

/** Whether agents explain their work as they go and leave a learning report after each task. */
export function LearningModeSection() {
  const { configDraft, saveConfig } = useSettingsView();
  const on = configDraft.learningMode === true;
  const toggle = () => {
    const next = !on;
    void saveConfig({ learningMode: next });
    window.dispatchEvent(new CustomEvent(learningModeEvent, { detail: next }));
  };
  return (
    <SettingsRow
      testId="learning-mode-row"
      title="Enable Learning Mode"
      explanation={
        <>
          When enabled, agents explain their reasoning, tool calls, and decisions as they work. A structured markdown
          report is generated after each task completes and appended to{' '}
          <InlineCode>.kestrune/learning-report.md</InlineCode> in your project. View live commentary via the
          Learning Mode panel (Cmd+L).
        </>
      }
      control={<SettingsSwitch on={on} onToggle={toggle} testId="learning-mode-switch" />}
    />
  );
}
