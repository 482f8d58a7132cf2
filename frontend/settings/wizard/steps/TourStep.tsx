import type { CSSProperties, ReactNode } from 'react';
import { modKeyLabel } from '../../../shell/displayHelpers';
import { theme } from '../../../shell/theme';
import { BoltIcon, ClockIcon, ListIcon, ShieldIcon, TargetIcon } from '../wizardIcons';
import { type TourIcon, tourCards } from '../wizardModel';
import { wizardEase, wizardStyles } from '../wizardStyles';

export const tourCss = `
@keyframes kestrune-wizard-card-in {
  from { opacity: 0; transform: translateY(4px) scale(0.96) }
  to { opacity: 1; transform: none }
}
.kestrune-wizard-tour-card { animation: kestrune-wizard-card-in 0.3s ${wizardEase} both }
`;

const icons: Record<TourIcon, { icon: ReactNode; colour: string }> = {
  bolt: { icon: <BoltIcon />, colour: theme.accent },
  target: { icon: <TargetIcon />, colour: theme.claude },
  list: { icon: <ListIcon />, colour: theme.codex },
  shield: { icon: <ShieldIcon />, colour: theme.gemini },
};

const keyStyle: CSSProperties = {
  display: 'inline-block',
  padding: '1px 6px',
  margin: '0 1px',
  border: `1px solid ${theme.borderStrong}`,
  borderBottomWidth: 2,
  borderRadius: 4,
  background: theme.bg,
  color: theme.text,
  fontFamily: theme.fontMono,
  fontSize: 11,
};

export interface TourStepProps {
  onBack: () => void;
  onFinish: () => void;
}

export function TourStep({ onBack, onFinish }: TourStepProps) {
  return (
    <div>
      <h2 style={wizardStyles.heading}>The big picture</h2>
      <p style={wizardStyles.subtitle}>Four things you will use every day.</p>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(2, minmax(0, 1fr))', gap: 10, marginTop: 20 }}>
        {tourCards.map((card, index) => {
          const { icon, colour } = icons[card.icon];
          return (
            <div
              key={card.label}
              className="kestrune-wizard-tour-card"
              data-testid="wizard-tour-card"
              style={{
                padding: 14,
                borderRadius: 12,
                border: `1px solid ${theme.border}`,
                background: theme.bgSubtle,
                animationDelay: `${(index * 0.06).toFixed(2)}s`,
              }}
            >
              <div style={{ color: colour, marginBottom: 8 }}>{icon}</div>
              <div style={{ fontSize: 13, fontWeight: 600, color: theme.text }}>{card.label}</div>
              <div style={{ marginTop: 4, fontSize: 11, lineHeight: 1.45, color: theme.textMuted }}>{card.description}</div>
            </div>
          );
        })}
      </div>
      <div
        data-testid="wizard-tour-tip"
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 10,
          marginTop: 14,
          padding: '10px 12px',
          borderRadius: 10,
          border: `1px solid ${theme.accent}30`,
          background: `${theme.accent}0d`,
          fontSize: 12,
          lineHeight: 1.5,
          color: theme.textMuted,
        }}
      >
        <span style={{ color: theme.accent, display: 'flex', flexShrink: 0 }}>
          <ClockIcon />
        </span>
        <span>
          Start with a <strong style={{ color: theme.text }}>Mission</strong> -- it's the fastest path. Press{' '}
          <kbd style={keyStyle}>{modKeyLabel}+M</kbd> at any time.
        </span>
      </div>
      <div style={wizardStyles.buttonRow}>
        <button type="button" style={{ ...wizardStyles.secondary, ...wizardStyles.backButton }} onClick={onBack}>
          Back
        </button>
        <button type="button" style={{ ...wizardStyles.primary, ...wizardStyles.forwardButton }} onClick={onFinish}>
          Start using Kestrune
        </button>
      </div>
    </div>
  );
}
