import type { CSSProperties } from 'react';
import { adapterColor } from '../shell/displayHelpers';
import { theme } from '../shell/theme';
import { useRowTitleId } from './SettingsRow';

export interface SettingsSwitchProps {
  on: boolean;
  onToggle: () => void;
  testId?: string;
  /** The switch's name; inside a settings row the row's title names it without one. */
  label?: string;
}

const switchTransition = 'background 200ms, box-shadow 200ms';

/** An on/off switch that shows `on` and keeps no state of its own. */
export function SettingsSwitch({ on, onToggle, testId, label }: SettingsSwitchProps) {
  const rowTitleId = useRowTitleId();
  const track: CSSProperties = {
    position: 'relative',
    flexShrink: 0,
    width: 36,
    height: 20,
    // Narrow windows give controls a touch-sized minimum; the switch keeps its own size.
    minWidth: 36,
    minHeight: 20,
    padding: 0,
    border: 'none',
    borderRadius: 10,
    background: on ? theme.accent : theme.border,
    boxShadow: on ? `0 0 10px ${theme.accent}40` : 'none',
    transition: switchTransition,
    cursor: 'pointer',
  };
  const knob: CSSProperties = {
    position: 'absolute',
    top: 3,
    left: on ? 19 : 3,
    width: 14,
    height: 14,
    borderRadius: '50%',
    background: '#FFFFFF',
    transition: 'left 200ms',
  };
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      aria-labelledby={label === undefined ? rowTitleId : undefined}
      data-testid={testId}
      style={track}
      onClick={onToggle}
    >
      <span style={knob} />
    </button>
  );
}

/** An agent's name as a small pill in the agent's colour. */
export function AdapterBadge({ name }: { name: string }) {
  const color = adapterColor(name);
  return (
    <span
      style={{
        display: 'inline-block',
        padding: '2px 6px',
        borderRadius: 4,
        fontSize: 11,
        fontWeight: 600,
        color,
        background: `${color}20`,
      }}
    >
      {name}
    </span>
  );
}

/** A round dot: success colour when `ok`, else error colour. */
export function StatusDot({ ok }: { ok: boolean }) {
  return (
    <span
      aria-hidden="true"
      style={{
        display: 'inline-block',
        flexShrink: 0,
        width: 8,
        height: 8,
        borderRadius: '50%',
        background: ok ? theme.success : theme.error,
      }}
    />
  );
}

/** A small turning ring beside a busy text. */
export function Spinner({ size = 12 }: { size?: number }) {
  return (
    <span
      aria-hidden="true"
      style={{
        display: 'inline-block',
        flexShrink: 0,
        boxSizing: 'border-box',
        width: size,
        height: size,
        borderRadius: '50%',
        border: `2px solid ${theme.border}`,
        borderTopColor: theme.accent,
        animation: 'spin 0.8s linear infinite',
      }}
    />
  );
}
