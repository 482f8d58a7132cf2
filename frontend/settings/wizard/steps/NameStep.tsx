import { theme } from '../../../shell/theme';
import { PersonIcon } from '../wizardIcons';
import { accentWhileFocusedClass, wizardStyles } from '../wizardStyles';

export interface NameStepProps {
  nameDraft: string;
  onChange: (name: string) => void;
  onSubmit: () => void;
  onBack: () => void;
}

function NameInput({ value, onChange, onSubmit }: { value: string; onChange: (name: string) => void; onSubmit: () => void }) {
  return (
    <input
      className={accentWhileFocusedClass}
      data-testid="wizard-name-input"
      type="text"
      placeholder="Your first name"
      autoComplete="given-name"
      // The step asks for nothing else.
      autoFocus
      value={value}
      onChange={(event) => onChange(event.target.value)}
      onKeyDown={(event) => {
        if (event.key === 'Enter') onSubmit();
      }}
      style={{
        width: '100%',
        boxSizing: 'border-box',
        minHeight: 48,
        marginTop: 24,
        padding: '0 14px',
        borderRadius: 10,
        border: `1px solid ${theme.border}`,
        outline: 'none',
        background: theme.bg,
        color: theme.text,
        fontFamily: theme.fontSans,
        fontSize: 15,
        textAlign: 'center',
        transition: 'border-color 0.15s',
      }}
    />
  );
}

export function NameStep({ nameDraft, onChange, onSubmit, onBack }: NameStepProps) {
  return (
    <div>
      <div style={wizardStyles.iconTile}>
        <PersonIcon />
      </div>
      <h2 style={wizardStyles.heading}>What should we call you?</h2>
      <p style={wizardStyles.subtitle}>Optional -- personalizes your greetings and interface.</p>
      <NameInput value={nameDraft} onChange={onChange} onSubmit={onSubmit} />
      <div style={wizardStyles.buttonRow}>
        <button type="button" style={{ ...wizardStyles.secondary, ...wizardStyles.backButton }} onClick={onBack}>
          Back
        </button>
        <button type="button" style={{ ...wizardStyles.primary, ...wizardStyles.forwardButton }} onClick={onSubmit}>
          {nameDraft.trim() === '' ? 'Skip' : 'Continue'}
        </button>
      </div>
    </div>
  );
}
