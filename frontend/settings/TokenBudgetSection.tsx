import { type CSSProperties, useState } from 'react';
import { theme } from '../shell/theme';
import { fieldInputStyle } from './fieldStyles';
import { RequestLane } from './requestLane';
import { SettingsRow } from './SettingsRow';
import { useSettingsView } from './settingsView';

/** The token field's text read as a whole number; 0 (unlimited) when it holds none. */
export function tokenBudgetValue(text: string): number {
  const value = Number.parseInt(text, 10);
  return Number.isNaN(value) ? 0 : value;
}

const fieldStyle: CSSProperties = { ...fieldInputStyle, width: 120, textAlign: 'center', fontFamily: theme.fontMono };

/** The per-task token limit. */
export function TokenBudgetSection() {
  const { configDraft, saveConfig } = useSettingsView();
  const [lane] = useState(() => new RequestLane());
  return (
    <SettingsRow
      title="Per-task token limit"
      explanation="Maximum tokens an agent can consume per task. Set to 0 for unlimited."
      control={
        <input
          type="number"
          min={0}
          step={1000}
          aria-label="Per-task token limit"
          style={fieldStyle}
          value={configDraft.taskTokenBudget}
          onChange={(event) => void saveConfig({ taskTokenBudget: tokenBudgetValue(event.target.value) }, lane)}
        />
      }
    />
  );
}
