import { theme } from '../../../shell/theme';
import { GlobeIcon } from '../wizardIcons';
import { wizardLanguages } from '../wizardModel';
import { wizardStyles } from '../wizardStyles';

export interface LanguageStepProps {
  chosen: string;
  onChoose: (code: string) => void;
  onContinue: () => void;
}

export function LanguageStep({ chosen, onChoose, onContinue }: LanguageStepProps) {
  return (
    <div>
      <div style={wizardStyles.iconTile}>
        <GlobeIcon />
      </div>
      <h2 style={wizardStyles.heading}>Choose your language</h2>
      <p style={wizardStyles.subtitle}>Select your preferred language for Kestrune.</p>
      <div
        style={{
          display: 'grid',
          gridTemplateColumns: 'repeat(2, minmax(0, 1fr))',
          gap: 8,
          maxHeight: 320,
          overflowY: 'auto',
          marginTop: 20,
          paddingRight: 2,
        }}
      >
        {wizardLanguages.map((language) => {
          const highlighted = language.code === chosen;
          return (
            <button
              key={language.code}
              type="button"
              data-testid={`lang-${language.code}`}
              aria-pressed={highlighted}
              onClick={() => onChoose(language.code)}
              style={{
                display: 'flex',
                flexDirection: 'column',
                alignItems: 'flex-start',
                gap: 2,
                padding: '9px 12px',
                borderRadius: 10,
                border: `1px solid ${highlighted ? theme.accent : theme.border}`,
                background: highlighted ? `${theme.accent}14` : theme.bgSubtle,
                cursor: 'pointer',
                textAlign: 'left',
                fontFamily: theme.fontSans,
              }}
            >
              <span
                style={{
                  fontSize: 13,
                  fontWeight: highlighted ? 700 : 500,
                  color: highlighted ? theme.accent : theme.text,
                }}
              >
                {language.nativeName}
              </span>
              <span style={{ fontSize: 11, color: theme.textMuted }}>{language.englishName}</span>
            </button>
          );
        })}
      </div>
      <button type="button" style={{ ...wizardStyles.primary, ...wizardStyles.wide, marginTop: 24 }} onClick={onContinue}>
        Continue
      </button>
    </div>
  );
}
