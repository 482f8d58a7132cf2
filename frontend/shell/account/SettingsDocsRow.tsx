import { type CSSProperties, type ReactNode, useState } from 'react';
import { theme } from '../theme';

const row: CSSProperties = { display: 'flex', gap: 8 };

function buttonStyle(hovered: boolean): CSSProperties {
  return {
    flex: 1,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    gap: 6,
    padding: '7px 0',
    border: `1px solid ${hovered ? theme.borderHover : theme.border}`,
    borderRadius: 6,
    background: hovered ? theme.surfaceHover : 'transparent',
    color: hovered ? theme.text : theme.textMuted,
    fontFamily: theme.fontSans,
    fontSize: 12,
    cursor: 'pointer',
    transition: `background 120ms ${theme.easeDefault}, border-color 120ms ${theme.easeDefault}, color 120ms ${theme.easeDefault}`,
  };
}

// Eight teeth around a hub, drawn once.
const gearPath = (() => {
  const points: string[] = [];
  const teeth = 8;
  for (let step = 0; step < teeth * 4; step++) {
    const radius = step % 4 < 2 ? 6.5 : 4.9;
    const angle = ((step - 0.5) / (teeth * 4)) * 2 * Math.PI;
    points.push(`${(8 + radius * Math.cos(angle)).toFixed(2)},${(8 + radius * Math.sin(angle)).toFixed(2)}`);
  }
  return `M${points.join('L')}Z`;
})();

function GearIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.3">
      <path d={gearPath} strokeLinejoin="round" />
      <circle cx="8" cy="8" r="2" />
    </svg>
  );
}

function BookIcon() {
  return (
    <svg width="13" height="13" viewBox="0 0 16 16" aria-hidden="true" fill="none" stroke="currentColor" strokeWidth="1.3">
      <path
        d="M8 4.5C6.8 3.4 4.6 3 2 3v9.5c2.6 0 4.8.4 6 1.5 1.2-1.1 3.4-1.5 6-1.5V3c-2.6 0-4.8.4-6 1.5zM8 4.5V14"
        strokeLinejoin="round"
      />
    </svg>
  );
}

function LinkButton({ testId, icon, label, onClick }: { testId: string; icon: ReactNode; label: string; onClick: () => void }) {
  const [hovered, setHovered] = useState(false);
  return (
    <button
      type="button"
      data-testid={testId}
      style={buttonStyle(hovered)}
      onMouseEnter={() => setHovered(true)}
      onMouseLeave={() => setHovered(false)}
      onClick={onClick}
    >
      {icon}
      {label}
    </button>
  );
}

interface SettingsDocsRowProps {
  onSettings: () => void;
  onDocs: () => void;
  settingsTestId: string;
  docsTestId: string;
}

/** The two equal buttons that the sign-in panel and the account menu share. */
export function SettingsDocsRow({ onSettings, onDocs, settingsTestId, docsTestId }: SettingsDocsRowProps) {
  return (
    <div style={row}>
      <LinkButton testId={settingsTestId} icon={<GearIcon />} label="Settings" onClick={onSettings} />
      <LinkButton testId={docsTestId} icon={<BookIcon />} label="Docs" onClick={onDocs} />
    </div>
  );
}
