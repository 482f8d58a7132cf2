import type { CSSProperties } from 'react';
import type { RateLimitBehavior } from '../shell/records/serverRecords';
import { useMissionStore } from '../shell/missionStore';
import { theme } from '../shell/theme';
import { fieldSelectStyle } from './fieldStyles';
import { SettingsSwitch } from './SettingsControls';
import { SettingsRow } from './SettingsRow';
import { useSettingsView } from './settingsView';


const styles = {
  styleNotes: { margin: '4px 0 0', fontSize: 11, color: theme.textDim, lineHeight: 1.5 },
  emphasis: { color: theme.textMuted, fontWeight: 600 },
} satisfies Record<string, CSSProperties>;

const rateLimitChoices: ReadonlyArray<{ value: RateLimitBehavior; label: string }> = [
  { value: 'fallback', label: 'Fall back to another agent' },
  { value: 'wait', label: 'Wait and retry automatically' },
  { value: 'fallback-to', label: 'Fall back to specific agent' },
];

/** How agents and models are chosen, escalated, checked and heard from. */
export function ModelSelectionSection() {
  const { configDraft, saveConfig, viewAdapters } = useSettingsView();
  const behaviour = configDraft.rateLimitBehavior;

  const toggleAutoModel = () => {
    const next = !configDraft.autoModel;
    void saveConfig({ autoModel: next });
    useMissionStore.getState().setAutoModel(next);
  };

  const chooseBehaviour = (next: RateLimitBehavior) => {
    void saveConfig({ rateLimitBehavior: next });
    // Only the specific-agent choice keeps an agent to fall back to.
    if (next !== 'fallback-to') void saveConfig({ rateLimitFallbackAdapter: '' });
  };

  return (
    <div>
      <SettingsRow
        title="Auto Model"
        explanation="Kestrune automatically selects the best AI model for each task based on intent, available adapters and performance history. When disabled, you manually choose the adapter and model for missions and goals."
        control={<SettingsSwitch on={configDraft.autoModel} onToggle={toggleAutoModel} testId="auto-model-switch" />}
      />
      <SettingsRow
        title="Model Escalation"
        explanation="When a task fails verification or an agent errors out, automatically retry with a stronger model in the same adapter."
        control={
          <SettingsSwitch
            on={configDraft.modelEscalation}
            onToggle={() => void saveConfig({ modelEscalation: !configDraft.modelEscalation })}
            testId="model-escalation-switch"
          />
        }
      />
      {configDraft.modelEscalation && (
        <SettingsRow
          title="Max auto-escalations"
          explanation="Maximum number of times a task can be automatically escalated before requiring manual intervention."
          control={
            <select
              aria-label="Max auto-escalations"
              style={fieldSelectStyle}
              value={configDraft.maxAutoEscalations}
              onChange={(event) => void saveConfig({ maxAutoEscalations: Number(event.target.value) as 1 | 2 | 3 })}
            >
              {[1, 2, 3].map((count) => (
                <option key={count} value={count}>
                  {count}
                </option>
              ))}
            </select>
          }
        />
      )}
      <SettingsRow
        title="Dual-Agent Verification"
        explanation="Use a second agent to adversarially verify task output before marking it complete. Catches subtle bugs at the cost of additional agent time."
        control={
          <SettingsSwitch
            on={configDraft.adversarialVerify === true}
            onToggle={() => void saveConfig({ adversarialVerify: configDraft.adversarialVerify !== true })}
            testId="adversarial-verify-switch"
          />
        }
      />
      <SettingsRow
        title="Rate limit behavior"
        explanation="When an agent hits its rate limit, Kestrune can automatically fall back to another available agent or wait for the limit to reset."
        control={
          <>
            <select
              aria-label="Rate limit behavior"
              style={fieldSelectStyle}
              value={behaviour}
              onChange={(event) => chooseBehaviour(event.target.value as RateLimitBehavior)}
            >
              {rateLimitChoices.map((choice) => (
                <option key={choice.value} value={choice.value}>
                  {choice.label}
                </option>
              ))}
            </select>
            {behaviour === 'fallback-to' && (
              <select
                aria-label="Fallback agent"
                style={fieldSelectStyle}
                value={configDraft.rateLimitFallbackAdapter}
                onChange={(event) => void saveConfig({ rateLimitFallbackAdapter: event.target.value })}
              >
                <option value="">Select agent</option>
                {viewAdapters.map((adapter) => (
                  <option key={adapter.name} value={adapter.name}>
                    {adapter.name}
                  </option>
                ))}
              </select>
            )}
          </>
        }
      />
      <SettingsRow
        divided
        title="Agent Output Style"
        explanation={
          <>
            <p style={styles.styleNotes}>
              <strong style={styles.emphasis}>Concise:</strong> agents produce results without explaining their
              reasoning.
            </p>
            <p style={styles.styleNotes}>
              <strong style={styles.emphasis}>Verbose:</strong> agents explain their approach and thought process
              before and during implementation.
            </p>
          </>
        }
        control={
          <select
            aria-label="Agent Output Style"
            data-testid="agent-output-style-select"
            style={fieldSelectStyle}
            value={configDraft.agentOutputStyle ?? 'concise'}
            onChange={(event) => void saveConfig({ agentOutputStyle: event.target.value as 'concise' | 'verbose' })}
          >
            <option value="concise">Concise</option>
            <option value="verbose">Verbose</option>
          </select>
        }
      />
    </div>
  );
}
