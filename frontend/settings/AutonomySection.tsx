import { SettingsSwitch } from './SettingsControls';
import { InlineCode, SettingsRow } from './SettingsRow';
import { useSettingsView } from './settingsView';

/** The two switches that let work go on without the user's say. */
export function AutonomySection() {
  const { configDraft, saveConfig } = useSettingsView();
  const autopilot = configDraft.autopilot === true;
  const unsafeCliMode = configDraft.unsafeCliMode === true;
  return (
    <div>
      <SettingsRow
        testId="autopilot-row"
        title="Autopilot"
        explanation={
          <>
            Auto-approve tasks at the <strong>notify</strong> HITL tier (in addition to <strong>auto</strong>). Tasks
            at the <strong>block</strong> tier (high blast radius, destructive, or cross-boundary) still require human
            review — autopilot never bypasses these.
          </>
        }
        control={
          <SettingsSwitch
            on={autopilot}
            onToggle={() => void saveConfig({ autopilot: !autopilot })}
            testId="autopilot-switch"
          />
        }
      />
      <SettingsRow
        divided
        testId="unsafe-cli-row"
        title="Unsafe CLI Mode"
        explanation={
          <>
            Pass each CLI&apos;s dangerous bypass flag so the tool never prompts for permission. Claude:{' '}
            <InlineCode>--dangerously-skip-permissions</InlineCode>, Gemini: <InlineCode>--yolo</InlineCode>, Codex:{' '}
            <InlineCode>-a never</InlineCode>. Use only in sandboxed worktrees — agents can run any command with no
            CLI-side guardrail.
          </>
        }
        control={
          <SettingsSwitch
            on={unsafeCliMode}
            onToggle={() => void saveConfig({ unsafeCliMode: !unsafeCliMode })}
            testId="unsafe-cli-switch"
          />
        }
      />
    </div>
  );
}
