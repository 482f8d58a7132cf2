export interface LogoMarkProps {
  /** The spokes pulse while agents are at work. */
  isThinking: boolean;
  size?: number;
  /** The faint wide strokes behind the spokes; the About dialog draws the mark without them. */
  halo?: boolean;
}

/** The spokes' directions in degrees, clockwise from the right (the y axis points down), with their colours. */
export const logoSpokes: ReadonlyArray<readonly [number, string]> = [
  [-135, '#6C63FF'],
  [-90, '#10A37F'],
  [-45, '#4285F4'],
  [0, '#FFB800'],
  [135, '#6C63FF'],
  [45, '#10A37F'],
];

const centre = 16;
const spokeStart = 6;
const spokeEnd = 11.5;
const dotDistance = 12.6;

function pointAt(degrees: number, distance: number): [number, number] {
  const radians = (degrees * Math.PI) / 180;
  return [centre + distance * Math.cos(radians), centre + distance * Math.sin(radians)];
}

/** The product's mark: six coloured spokes around an amber-centred hub. */
export function LogoMark({ isThinking, size = 24, halo = true }: LogoMarkProps) {
  return (
    <svg width={size} height={size} viewBox="0 0 32 32" fill="none" aria-hidden="true" data-testid="logo-mark">
      {logoSpokes.map(([degrees, colour], index) => {
        const [x1, y1] = pointAt(degrees, spokeStart);
        const [x2, y2] = pointAt(degrees, spokeEnd);
        const [dotX, dotY] = pointAt(degrees, dotDistance);
        return (
          <g key={degrees}>
            {halo && (
              <line
                x1={x1}
                y1={y1}
                x2={x2}
                y2={y2}
                stroke={colour}
                strokeWidth={3.2}
                strokeLinecap="round"
                opacity={0.15}
              />
            )}
            <line
              x1={x1}
              y1={y1}
              x2={x2}
              y2={y2}
              stroke={colour}
              strokeWidth={1.2}
              strokeLinecap="round"
              opacity={0.6}
              data-spoke=""
            >
              {isThinking ? (
                <animate
                  attributeName="opacity"
                  values="0.4;0.9;0.4"
                  dur="2s"
                  begin={`${(index * 0.3).toFixed(1)}s`}
                  repeatCount="indefinite"
                />
              ) : null}
            </line>
            <circle cx={dotX} cy={dotY} r={1.7} fill={colour} />
          </g>
        );
      })}
      <circle cx={centre} cy={centre} r={5.2} stroke="#FFFFFF" strokeOpacity={0.12} strokeWidth={1} />
      <circle cx={centre} cy={centre} r={4.2} fill="#14141C" />
      <circle cx={centre - 1.6} cy={centre - 1.6} r={0.8} fill="#E2E2F0" />
      <circle cx={centre} cy={centre} r={1.6} fill="#FFB800" />
    </svg>
  );
}
