// The wizard's frame: the full-window layer with its grid and glow, the card, the progress row,
// and the entrance of each step.
import { type CSSProperties, type ReactNode, useLayoutEffect, useRef } from 'react';
import { theme } from '../../shell/theme';
import type { WizardStep } from './wizardModel';
import { wizardEase } from './wizardStyles';

const styles = {
  layer: {
    position: 'fixed',
    inset: 0,
    zIndex: 1000,
    overflow: 'auto',
    background: theme.bg,
    fontFamily: theme.fontSans,
    color: theme.text,
  },
  grid: {
    position: 'fixed',
    inset: 0,
    pointerEvents: 'none',
    backgroundImage: `linear-gradient(to right, ${theme.border}70 1px, transparent 1px), linear-gradient(to bottom, ${theme.border}70 1px, transparent 1px)`,
    backgroundSize: '48px 48px',
    maskImage: 'radial-gradient(ellipse at center, #000 20%, transparent 72%)',
    WebkitMaskImage: 'radial-gradient(ellipse at center, #000 20%, transparent 72%)',
  },
  glow: {
    position: 'fixed',
    top: '50%',
    left: '50%',
    width: 320,
    height: 320,
    transform: 'translate(-50%, -50%)',
    borderRadius: '50%',
    pointerEvents: 'none',
    background: `radial-gradient(circle, ${theme.accent}24 0%, ${theme.accent}00 70%)`,
    filter: 'blur(20px)',
  },
  // Centres a short card and lets a tall one scroll from its top.
  centring: {
    position: 'relative',
    minHeight: '100%',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    padding: '32px 0',
    boxSizing: 'border-box',
  },
  card: {
    position: 'relative',
    width: 480,
    maxWidth: '90%',
    boxSizing: 'border-box',
    padding: '40px 40px 36px',
    background: theme.surface,
    border: `1px solid ${theme.border}`,
    borderRadius: 16,
    boxShadow: '0 24px 80px rgba(0, 0, 0, 0.55), 0 2px 8px rgba(0, 0, 0, 0.35)',
  },
  dots: { display: 'flex', justifyContent: 'center', gap: 6, marginBottom: 36 },
} satisfies Record<string, CSSProperties>;

export function WizardLayer({ children }: { children: ReactNode }) {
  return (
    <div style={styles.layer} data-testid="setup-wizard">
      <div style={styles.grid} />
      <div style={styles.glow} />
      <div style={styles.centring}>
        <div style={styles.card} className="kestrune-wizard-card">
          {children}
        </div>
      </div>
    </div>
  );
}

export function ProgressDots({ steps, current }: { steps: readonly WizardStep[]; current: WizardStep }) {
  const currentIndex = steps.indexOf(current);
  return (
    <div style={styles.dots} data-testid="wizard-progress">
      {steps.map((step, index) => (
        <span
          key={step}
          data-step={step}
          data-current={step === current ? '' : undefined}
          style={{
            width: step === current ? 20 : 6,
            height: 6,
            borderRadius: 3,
            background: index <= currentIndex ? theme.accent : theme.border,
            transition: 'width 0.3s, background-color 0.3s',
          }}
        />
      ))}
    </div>
  );
}

/** Fades each step in, 12 px from below, whenever the step changes. */
export function WizardStepFrame({ step, children }: { step: WizardStep; children: ReactNode }) {
  const frame = useRef<HTMLDivElement>(null);
  useLayoutEffect(() => {
    const element = frame.current;
    if (!element) return;
    element.style.transition = 'none';
    element.style.opacity = '0';
    element.style.transform = 'translateY(12px)';
    const request = requestAnimationFrame(() => {
      // Reading the layout settles the start state, so the change below is a transition.
      element.getBoundingClientRect();
      element.style.transition = `opacity 0.32s ${wizardEase}, transform 0.32s ${wizardEase}`;
      element.style.opacity = '1';
      element.style.transform = 'none';
    });
    return () => cancelAnimationFrame(request);
  }, [step]);
  return (
    <div ref={frame} data-testid="wizard-step" data-step={step}>
      {children}
    </div>
  );
}
