// The welcome step's animated mark: the shell's spokes and dots drawn large, fading and growing in
// one after another around the hub, then glowing softly for as long as it shows.
import { logoSpokes } from '../../shell/sidebar/LogoMark';
import { wizardEase } from './wizardStyles';

const box = 512;
const centre = box / 2;
const spokeStart = 64;
const spokeEnd = 178;
const dotDistance = 204;
const dotRadius = 18;

function pointAt(degrees: number, distance: number): [number, number] {
  const radians = (degrees * Math.PI) / 180;
  return [centre + distance * Math.cos(radians), centre + distance * Math.sin(radians)];
}

export const wizardLogoCss = `
@keyframes kestrune-wizard-spoke { from { opacity: 0 } to { opacity: 0.35 } }
@keyframes kestrune-wizard-grow { from { opacity: 0; transform: scale(0.7) } to { opacity: 1; transform: scale(1) } }
@keyframes kestrune-wizard-glow {
  0%, 100% { filter: drop-shadow(0 0 0 rgba(226, 226, 240, 0.45)) }
  50% { filter: drop-shadow(0 0 10px rgba(226, 226, 240, 0.45)) }
}
.kestrune-wizard-logo { animation: kestrune-wizard-glow 4s ease-in-out infinite }
.kestrune-wizard-logo .spoke { opacity: 0; animation: kestrune-wizard-spoke 0.4s ${wizardEase} both }
.kestrune-wizard-logo .grows { transform-box: fill-box; transform-origin: center; animation: kestrune-wizard-grow 0.35s ${wizardEase} both }
.kestrune-wizard-logo .hub { animation-duration: 0.4s; animation-delay: 0.52s }
`;

const seconds = (value: number) => `${value.toFixed(2)}s`;

export function WizardLogo({ size = 80 }: { size?: number }) {
  return (
    <svg
      className="kestrune-wizard-logo"
      width={size}
      height={size}
      viewBox={`0 0 ${box} ${box}`}
      fill="none"
      aria-hidden="true"
      data-testid="wizard-logo"
    >
      {logoSpokes.map(([degrees, colour], index) => {
        const [x1, y1] = pointAt(degrees, spokeStart);
        const [x2, y2] = pointAt(degrees, spokeEnd);
        return (
          <line
            key={`spoke-${degrees}`}
            className="spoke"
            x1={x1}
            y1={y1}
            x2={x2}
            y2={y2}
            stroke={colour}
            strokeWidth={5}
            strokeLinecap="round"
            style={{ animationDelay: seconds(0.05 + index * 0.07) }}
          />
        );
      })}
      {logoSpokes.map(([degrees, colour], index) => {
        const [x, y] = pointAt(degrees, dotDistance);
        return (
          <circle
            key={`dot-${degrees}`}
            className="grows"
            cx={x}
            cy={y}
            r={dotRadius}
            fill={colour}
            style={{ animationDelay: seconds(0.1 + index * 0.07) }}
          />
        );
      })}
      <g className="grows hub">
        <circle cx={centre} cy={centre} r={38} stroke="#E2E2F0" strokeOpacity={0.18} strokeWidth={4} />
        <circle cx={centre} cy={centre} r={30} fill="#14141C" stroke="#FFFFFF" strokeOpacity={0.25} strokeWidth={2} />
        <circle cx={centre} cy={centre} r={12} fill="#FFFFFF" />
        <circle cx={centre} cy={centre} r={5.5} fill="#FFB800" />
      </g>
    </svg>
  );
}
