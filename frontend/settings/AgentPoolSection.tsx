import { type CSSProperties, useState } from 'react';
import { useServerStore } from '../shell/serverStore';
import { theme } from '../shell/theme';
import { fieldInputStyle } from './fieldStyles';
import {
  defaultMaxConcurrent,
  defaultMaxPerGoal,
  type PoolSettingKey,
  poolFieldValue,
  savePoolSetting,
} from './poolSettings';
import { RequestLane } from './requestLane';

const styles = {
  row: {
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'space-between',
    gap: 16,
    padding: '6px 0',
    fontFamily: theme.fontMono,
    fontSize: 12,
    color: theme.textMuted,
  },
  field: { ...fieldInputStyle, width: 72, textAlign: 'center', fontFamily: theme.fontMono },
} satisfies Record<string, CSSProperties>;

interface PoolFieldProps {
  label: string;
  settingKey: PoolSettingKey;
  shown: number;
  max: number;
}

function PoolField({ label, settingKey, shown, max }: PoolFieldProps) {
  const [lane] = useState(() => new RequestLane());
  const id = `pool-${settingKey}`;
  return (
    <div style={styles.row}>
      <label htmlFor={id}>{label}</label>
      <input
        id={id}
        type="number"
        min={1}
        max={max}
        style={styles.field}
        value={shown}
        onChange={(event) => {
          const value = poolFieldValue(event.target.value);
          void lane.run(() => savePoolSetting(settingKey, value));
        }}
      />
    </div>
  );
}

function limitOf(value: unknown, fallback: number): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : fallback;
}

/** How many agent runs may go at once, overall and per goal. The fields show what the sidecar holds. */
export function AgentPoolSection() {
  const pool = useServerStore((state) => state.poolConfig);
  return (
    <div>
      <PoolField
        label="Max simultaneous agent runs:"
        settingKey="maxConcurrent"
        shown={limitOf(pool?.max_concurrent, defaultMaxConcurrent)}
        max={20}
      />
      <PoolField
        label="Max agents per goal:"
        settingKey="maxPerGoal"
        shown={limitOf(pool?.max_per_goal, defaultMaxPerGoal)}
        max={10}
      />
    </div>
  );
}
