// The building blocks of the command center's glass panels.
import type { CSSProperties, ReactNode } from 'react';
import { theme } from '../../shell/theme';
import type { UsageBarValues } from './panelModel';

const pulseStyleId = 'hud-pulse-keyframes';

/** The pulse keyframes, added to the document once whatever the number of dots. */
export function addPulseKeyframes(doc: Document = document): void {
  if (doc.getElementById(pulseStyleId)) return;
  const style = doc.createElement('style');
  style.id = pulseStyleId;
  style.textContent = '@keyframes hud-pulse { 0%, 100% { opacity: 1; } 50% { opacity: 0.5; } }';
  doc.head.appendChild(style);
}

if (typeof document !== 'undefined') addPulseKeyframes();

export const panelBorder = 'rgba(255, 184, 0, 0.15)';

export const glassLook: CSSProperties = {
  background: 'rgba(10, 10, 15, 0.88)',
  backdropFilter: 'blur(16px)',
  WebkitBackdropFilter: 'blur(16px)',
  border: `1px solid ${panelBorder}`,
  borderRadius: 6,
  boxShadow: '0 4px 24px rgba(0,0,0,0.5)',
  color: theme.text,
  fontFamily: theme.fontMono,
  fontSize: 11,
  transition: `border-color 0.2s ${theme.easeDefault}`,
};

export function HudPanel({ children, style, testId }: { children: ReactNode; style?: CSSProperties; testId?: string }) {
  return (
    <div data-testid={testId} style={{ ...glassLook, pointerEvents: 'auto', padding: 10, boxSizing: 'border-box', ...style }}>
      {children}
    </div>
  );
}

export function PanelHeader({
  title,
  badge,
  badgeColor = theme.accent,
  action,
  tight = false,
}: {
  title: string;
  badge?: string | null;
  badgeColor?: string;
  action?: ReactNode;
  /** Less room under the header, for the one-row pipeline panel. */
  tight?: boolean;
}) {
  return (
    <div
      style={{
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'space-between',
        gap: 8,
        paddingBottom: tight ? 3 : 6,
        marginBottom: tight ? 3 : 8,
        borderBottom: `1px solid ${panelBorder}`,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, minWidth: 0 }}>
        <span style={{ fontSize: 10, fontWeight: 700, letterSpacing: '0.12em', color: theme.accent, textTransform: 'uppercase' }}>
          {title}
        </span>
        {badge ? (
          <span
            data-testid="panel-badge"
            style={{ fontSize: 9, fontWeight: 600, color: badgeColor, background: `${badgeColor}18`, padding: '1px 6px', borderRadius: 3 }}
          >
            {badge}
          </span>
        ) : null}
      </div>
      {action}
    </div>
  );
}

export function HudStat({ label, value, color = theme.textDim }: { label: string; value: ReactNode; color?: string }) {
  return (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 2, flex: 1 }}>
      <span style={{ fontSize: 16, fontWeight: 700, fontVariantNumeric: 'tabular-nums', color }}>{value}</span>
      <span style={{ fontSize: 9, color: theme.textDim, letterSpacing: '0.08em' }}>{label}</span>
    </div>
  );
}

export function StatusDot({ color, pulse = false }: { color: string; pulse?: boolean }) {
  return (
    <span
      data-pulse={pulse ? 'true' : 'false'}
      style={{
        display: 'inline-block',
        flexShrink: 0,
        width: 7,
        height: 7,
        borderRadius: '50%',
        background: color,
        boxShadow: pulse ? `0 0 8px ${color}` : `0 0 4px ${color}60`,
        animation: pulse ? 'hud-pulse 2s ease-in-out infinite' : undefined,
      }}
    />
  );
}

const buttonColors = { default: theme.textMuted, accent: theme.accent, danger: theme.error, success: theme.success } as const;

export function HudButton({
  label,
  onClick,
  variant = 'default',
  small = false,
  disabled = false,
}: {
  label: string;
  onClick: () => void;
  variant?: keyof typeof buttonColors;
  small?: boolean;
  disabled?: boolean;
}) {
  const color = buttonColors[variant];
  return (
    <button
      type="button"
      disabled={disabled}
      onClick={(event) => {
        event.stopPropagation();
        onClick();
      }}
      style={{
        background: `${color}12`,
        border: `1px solid ${color}30`,
        borderRadius: 4,
        color,
        fontFamily: theme.fontMono,
        fontSize: small ? 9 : 10,
        fontWeight: 600,
        letterSpacing: '0.06em',
        padding: small ? '2px 6px' : '4px 10px',
        cursor: disabled ? 'default' : 'pointer',
        opacity: disabled ? 0.5 : 1,
        transition: `background 0.15s ${theme.easeDefault}, border-color 0.15s ${theme.easeDefault}`,
        whiteSpace: 'nowrap',
      }}
    >
      {label}
    </button>
  );
}

export function KeyHint({ name }: { name: string }) {
  return (
    <span
      style={{
        fontSize: 9,
        color: theme.textDim,
        fontFamily: theme.fontMono,
        background: 'rgba(255,255,255,0.06)',
        border: '1px solid rgba(255,255,255,0.08)',
        borderRadius: 3,
        padding: '0 4px',
      }}
    >
      {name}
    </span>
  );
}

export function UsageBar({ bar, color }: { bar: UsageBarValues; color: string }) {
  return (
    <div data-testid="usage-bar" data-warn={bar.warn ? 'true' : 'false'} style={{ display: 'flex', flexDirection: 'column', gap: 3 }}>
      <div style={{ display: 'flex', justifyContent: 'space-between' }}>
        <span style={{ fontSize: 9, color: theme.textDim }}>{bar.label}</span>
        <span style={{ fontSize: 9, fontWeight: 600, fontVariantNumeric: 'tabular-nums', color: bar.warn ? theme.warn : theme.textMuted }}>
          {bar.used}/{bar.max}
        </span>
      </div>
      <div style={{ height: 3, background: 'rgba(255,255,255,0.05)', borderRadius: 2, overflow: 'hidden' }}>
        <div
          style={{
            height: '100%',
            width: `${bar.fill}%`,
            background: bar.warn ? theme.warn : color,
            transition: 'width 0.3s',
          }}
        />
      </div>
    </div>
  );
}

/** A refused action's answer, on one line of the panel that sent it. */
export function ActionError({ error }: { error: string | null }) {
  if (!error) return null;
  return (
    <div
      role="alert"
      data-testid="hud-action-error"
      title={error}
      style={{ marginTop: 6, fontSize: 9, color: theme.error, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}
    >
      {error}
    </div>
  );
}

export const ellipsis: CSSProperties = { whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis', minWidth: 0 };
