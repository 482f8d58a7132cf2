// The small pieces of the agent card: its status dot, context bar and pill buttons.
import { type MouseEvent, useState } from 'react';
import { theme } from '../../shell/theme';
import { contextBarLook, defaultContextTokens, runStatusColor } from './agentCardLook';

export function RunStatusDot({ status }: { status: string }) {
  return (
    <span
      data-testid="run-status-dot"
      style={{
        width: 7,
        height: 7,
        borderRadius: '50%',
        flexShrink: 0,
        background: runStatusColor(status),
        animation: status === 'running' ? 'pulse 2s infinite' : undefined,
      }}
    />
  );
}

export interface ContextBarProps {
  tokensIn: number;
  tokensOut: number;
  adapter: string;
  adapterColor: string;
  maxTokens?: number;
}

export function ContextBar({ tokensIn, tokensOut, adapterColor, maxTokens = defaultContextTokens }: ContextBarProps) {
  const { percent, color } = contextBarLook(tokensIn + tokensOut, maxTokens, adapterColor);
  return (
    <div data-testid="context-bar" style={{ height: 3, borderRadius: 2, background: theme.border, overflow: 'hidden' }}>
      <div
        data-testid="context-bar-fill"
        style={{
          width: `${percent}%`,
          height: '100%',
          background: color,
          boxShadow: `0 0 6px ${color}40`,
          transition: 'width 0.5s ease',
        }}
      />
    </div>
  );
}

export interface CardActionButtonProps {
  label: string;
  color?: string;
  onClick?: () => void;
  disabled?: boolean;
}

/** A click on a button never reaches the card, so it neither opens nor closes it. */
export function CardActionButton({ label, color, onClick, disabled = false }: CardActionButtonProps) {
  const [hovered, setHovered] = useState(false);
  const tint = color ?? theme.border;
  const click = (event: MouseEvent) => {
    event.stopPropagation();
    if (!disabled) onClick?.();
  };
  return (
    <button
      type="button"
      onClick={click}
      disabled={disabled}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      style={{
        padding: '4px 10px',
        borderRadius: 999,
        border: `1px solid ${color ?? theme.border}`,
        color: color ?? theme.textMuted,
        background: hovered && !disabled ? `${tint}12` : 'transparent',
        fontSize: 11,
        fontFamily: theme.fontSans,
        cursor: disabled ? 'default' : 'pointer',
        opacity: disabled ? 0.6 : 1,
      }}
    >
      {label}
    </button>
  );
}
