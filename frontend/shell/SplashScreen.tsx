import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { theme } from './theme';

/** Session storage: "1" once a splash has played to its end in this browser session. */
export const splashShownKey = 'kestrune:splash_shown';

const dissolveAtMs = 1200;
const doneAtMs = 1800;

/** Whether the splash is still due in this browser session. */
export function shouldShowSplash(): boolean {
  try {
    return !sessionStorage.getItem(splashShownKey);
  } catch {
    return true;
  }
}

type SplashPhase = 'animate' | 'dissolve' | 'done';

const hub = 256;

// Three pairs of spokes that appear one pair after another.
const spokes = [
  { x: 128, y: 128, color: '#6C63FF', group: 'splash-path-agent' },
  { x: 268, y: 88, color: '#10A37F', group: 'splash-path-agent' },
  { x: 400, y: 152, color: '#4285F4', group: 'splash-path-agent-mid' },
  { x: 410, y: 276, color: '#FFB800', group: 'splash-path-agent-mid' },
  { x: 120, y: 388, color: '#6C63FF', group: 'splash-path-agent-end' },
  { x: 380, y: 400, color: '#10A37F', group: 'splash-path-agent-end' },
] as const;

const hubDiscs = [
  { r: 36, fill: '#E2E2F0' },
  { r: 30, fill: '#0a0a0f' },
  { r: 18, fill: '#ffffff' },
  { r: 8, fill: '#FFB800' },
] as const;

const enter = 'cubic-bezier(0.16, 1, 0.3, 1)';
const smooth = 'cubic-bezier(0.4, 0, 0.2, 1)';

export const splashCss = `
.splash-grid {
  position: absolute;
  inset: 0;
  background-image:
    linear-gradient(${theme.border}22 1px, transparent 1px),
    linear-gradient(90deg, ${theme.border}22 1px, transparent 1px);
  background-size: 48px 48px;
  background-position: center;
  -webkit-mask-image: radial-gradient(ellipse 50% 50% at 50% 50%, #000 20%, transparent 70%);
  mask-image: radial-gradient(ellipse 50% 50% at 50% 50%, #000 20%, transparent 70%);
  animation: splash-grid-in 1.2s ${smooth} forwards;
}
.splash-glow {
  position: absolute;
  top: 50%;
  left: 50%;
  width: 300px;
  height: 300px;
  margin: -150px 0 0 -150px;
  border-radius: 50%;
  background: radial-gradient(circle, ${theme.accent}15 0%, transparent 70%);
  pointer-events: none;
  animation: splash-glow-in 1s ${smooth} forwards;
}
.splash-logo-container {
  position: relative;
  width: 80px;
  height: 80px;
  animation: splash-logo-scale 0.5s ${enter} forwards;
}
.splash-path {
  opacity: 0;
  transform-box: view-box;
  transform-origin: 50% 50%;
}
.splash-path-agent { animation: splash-node-in 0.4s ${enter} 0.1s forwards; }
.splash-path-agent-mid { animation: splash-node-in 0.4s ${enter} 0.25s forwards; }
.splash-path-agent-end { animation: splash-node-in 0.4s ${enter} 0.4s forwards; }
.splash-path-human { animation: splash-node-in 0.5s ${enter} 0.5s forwards; }
.splash-wordmark {
  position: relative;
  margin-top: 16px;
  font-family: ${theme.fontSans};
  font-size: 20px;
  font-weight: 600;
  letter-spacing: -0.03em;
  color: ${theme.text};
  opacity: 0;
  transform: translateY(8px);
  animation: splash-text-in 0.4s ${enter} 0.5s forwards;
}
.splash-subtitle {
  position: relative;
  margin-top: 6px;
  font-family: ${theme.fontMono};
  font-size: 11px;
  letter-spacing: 0.12em;
  text-transform: uppercase;
  color: ${theme.textDim};
  opacity: 0;
  transform: translateY(6px);
  animation: splash-text-in 0.4s ${enter} 0.65s forwards;
}
@keyframes splash-grid-in {
  from { opacity: 0; background-size: 56px 56px; }
  to { opacity: 1; background-size: 48px 48px; }
}
@keyframes splash-glow-in {
  from { opacity: 0; transform: scale(0.6); }
  to { opacity: 1; transform: scale(1); }
}
@keyframes splash-logo-scale {
  0% { opacity: 0; transform: scale(0.88); }
  50% { opacity: 1; }
  100% { opacity: 1; transform: scale(1); }
}
@keyframes splash-node-in {
  from { opacity: 0; transform: scale(0.8); }
  to { opacity: 1; transform: scale(1); }
}
@keyframes splash-text-in {
  from { opacity: 0; transform: translateY(8px); }
  to { opacity: 1; transform: translateY(0); }
}
`;

const overlayStyle: CSSProperties = {
  position: 'fixed',
  inset: 0,
  zIndex: 99999,
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  justifyContent: 'center',
  background: theme.bg,
  transition: `opacity 0.6s ${smooth}`,
};

function SplashLogo() {
  return (
    <svg className="splash-logo-container" viewBox="0 0 512 512" aria-hidden="true">
      {spokes.map((spoke) => (
        <g key={`${spoke.x},${spoke.y}`} className={`splash-path ${spoke.group}`}>
          <line x1={hub} y1={hub} x2={spoke.x} y2={spoke.y} stroke={spoke.color} strokeWidth={6} />
          <circle cx={spoke.x} cy={spoke.y} r={20} fill={spoke.color} />
        </g>
      ))}
      <g className="splash-path splash-path-human">
        {hubDiscs.map((disc) => (
          <circle key={disc.r} cx={hub} cy={hub} r={disc.r} fill={disc.fill} />
        ))}
      </g>
    </svg>
  );
}

/** The logo, wordmark and subtitle over the window, once per browser session. */
export function SplashScreen({ onComplete }: { onComplete: () => void }) {
  const [phase, setPhase] = useState<SplashPhase>('animate');
  const completeRef = useRef(onComplete);
  useEffect(() => {
    completeRef.current = onComplete;
  });

  useEffect(() => {
    const dissolve = setTimeout(() => setPhase('dissolve'), dissolveAtMs);
    const finish = setTimeout(() => {
      try {
        sessionStorage.setItem(splashShownKey, '1');
      } catch {
        // Without session storage the splash plays again on the next load.
      }
      setPhase('done');
      completeRef.current();
    }, doneAtMs);
    return () => {
      clearTimeout(dissolve);
      clearTimeout(finish);
    };
  }, []);

  if (phase === 'done') return null;
  const animating = phase === 'animate';
  return (
    <div
      data-testid="splash-screen"
      style={{ ...overlayStyle, opacity: animating ? 1 : 0, pointerEvents: animating ? 'auto' : 'none' }}
    >
      <style>{splashCss}</style>
      <div className="splash-grid" />
      <div className="splash-glow" />
      <SplashLogo />
      <div className="splash-wordmark">Kestrune</div>
      <div className="splash-subtitle">Agentic IOE</div>
    </div>
  );
}
