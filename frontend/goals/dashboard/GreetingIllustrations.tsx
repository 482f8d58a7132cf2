// The greeting's line drawings: thin strokes and translucent fills in fixed colours, each view box
// its size in pixels, each part animated forever with the greeting's keyframes.
import type { CSSProperties, ReactNode } from 'react';
import type { IllustrationName } from './greetingChoice';

const violet = '#6C63FF';
const blue = '#4285F4';
const amber = '#FFB800';
const pale = '#E2E2F0';
const green = '#10A37F';
const panel = '#12121A';
const red = '#FF3B30';

interface Motion {
  name: string;
  seconds: number;
  easing?: string;
  delaySeconds?: number;
  direction?: 'reverse' | 'alternate';
  /** A point of the view box to turn or scale about; without one, the part's own centre. */
  origin?: [number, number];
}

function animated({ name, seconds, easing = 'ease-in-out', delaySeconds = 0, direction, origin }: Motion): CSSProperties {
  const parts = [name, `${round(seconds)}s`, easing, `${round(delaySeconds)}s`, 'infinite'];
  if (direction) parts.push(direction);
  return {
    animation: parts.join(' '),
    ...(origin
      ? { transformBox: 'view-box', transformOrigin: `${origin[0]}px ${origin[1]}px` }
      : { transformBox: 'fill-box', transformOrigin: 'center' }),
  };
}

const blink = (seconds: number, delaySeconds = 0) =>
  animated({ name: 'kestrune-status-blink', seconds, delaySeconds });

// A small four-pointed star centred on (x, y).
function starPath(x: number, y: number): string {
  const [long, short] = [2.5, 0.8];
  return (
    `M${x} ${y - long} L${x + short} ${y - short} L${x + long} ${y} L${x + short} ${y + short} ` +
    `L${x} ${y + long} L${x - short} ${y + short} L${x - long} ${y} L${x - short} ${y - short} Z`
  );
}

// Sums such as 1.6 + 0.35 × 3 would otherwise carry floating-point tails into the style text.
function round(seconds: number): number {
  return Math.round(seconds * 1000) / 1000;
}

interface Drawing {
  width: number;
  height: number;
  opacity: number;
  parts: ReactNode;
}

const stroke = { strokeWidth: 1.2, strokeLinecap: 'round', strokeLinejoin: 'round' } as const;

const drawings: Record<IllustrationName, Drawing> = {
  boat: {
    width: 68,
    height: 52,
    opacity: 0.42,
    parts: (
      <g style={animated({ name: 'kestrune-bob', seconds: 2.8, origin: [34, 26] })}>
        <path d="M14 32 H54 L48 40 H20 Z" stroke={pale} fill={`${pale}22`} {...stroke} />
        <rect x="26" y="24" width="12" height="8" stroke={pale} fill={`${violet}33`} {...stroke} />
        <path d="M42 32 V10" stroke={pale} fill="none" {...stroke} />
        <path d="M42 10 L52 13 L42 16 Z" stroke={amber} fill={`${amber}66`} {...stroke} />
        <path
          d="M6 43 Q12 40 18 43 T30 43 T42 43 T54 43 T66 43"
          stroke={blue}
          style={animated({ name: 'kestrune-wave-slow', seconds: 2.4 })}
          fill="none" {...stroke}
        />
        <path
          d="M10 48 Q16 45 22 48 T34 48 T46 48 T58 48"
          stroke={blue}
          style={animated({ name: 'kestrune-wave-slow', seconds: 2.8, direction: 'reverse' })}
          fill="none" {...stroke}
          strokeWidth={0.8}
        />
      </g>
    ),
  },
  crane: {
    width: 68,
    height: 60,
    opacity: 0.4,
    parts: (
      <>
        <path d="M30 26 V54 M34 26 V54 M30 32 L34 38 M34 32 L30 38 M30 44 L34 50 M34 44 L30 50" stroke={pale} fill="none" {...stroke} />
        <rect x="22" y="54" width="20" height="4" stroke={pale} fill={`${pale}22`} {...stroke} />
        <rect x="34" y="27" width="7" height="6" stroke={violet} fill={`${violet}33`} {...stroke} />
        <g style={animated({ name: 'kestrune-crane-arm', seconds: 4, origin: [32, 26] })}>
          <path d="M12 26 H62 M32 26 L32 18 L62 26 M32 18 L12 26" stroke={pale} fill="none" {...stroke} />
          <path d="M54 26 V40" stroke={pale} strokeDasharray="2 2" fill="none" {...stroke} />
          <path d="M54 40 v3 a2 2 0 1 1 -3 1.5" stroke={amber} fill="none" {...stroke} strokeWidth={1.6} />
          <rect x="12" y="27" width="7" height="5" stroke={pale} fill={`${pale}33`} {...stroke} />
        </g>
      </>
    ),
  },
  rocket: {
    width: 52,
    height: 68,
    opacity: 0.42,
    parts: (
      <>
        <ellipse cx="26" cy="56" rx="6" ry="9" fill={amber} style={animated({ name: 'kestrune-glow-pulse', seconds: 1.4 })} />
        <ellipse
          cx="26"
          cy="54"
          rx="3"
          ry="5"
          fill={amber}
          style={animated({ name: 'kestrune-glow-pulse', seconds: 1.4, delaySeconds: 0.2 })}
        />
        <path d="M20 46 V24 Q26 10 32 24 V46 Z" stroke={pale} fill={`${pale}18`} {...stroke} />
        <path d="M20 24 Q26 10 32 24 Z" stroke={pale} fill={`${pale}55`} {...stroke} />
        <circle cx="26" cy="31" r="3" stroke={blue} fill={`${blue}55`} {...stroke} />
        <path d="M20 38 L14 48 L20 46 Z M32 38 L38 48 L32 46 Z" stroke={violet} fill={`${violet}44`} {...stroke} />
      </>
    ),
  },
  parachute: {
    width: 68,
    height: 68,
    opacity: 0.42,
    parts: (
      <g style={animated({ name: 'kestrune-drift', seconds: 3, direction: 'alternate', origin: [34, 34] })}>
        <path
          d="M10 28 Q34 0 58 28 Q52 24 46 28 Q40 24 34 28 Q28 24 22 28 Q16 24 10 28 Z"
          stroke={violet}
          fill={`${violet}33`}
          {...stroke}
        />
        <path d="M10 28 L29 50 M22 28 L31 50 M46 28 L37 50 M58 28 L39 50" stroke={pale} fill="none" {...stroke} strokeWidth={0.7} />
        <rect x="28" y="50" width="12" height="10" rx="1" stroke={amber} fill={`${amber}44`} {...stroke} />
        <path d="M28 55 H40 M34 50 V60" stroke={amber} fill="none" {...stroke} strokeWidth={0.7} />
      </g>
    ),
  },
  controlPanel: {
    width: 72,
    height: 56,
    opacity: 0.4,
    parts: (
      <>
        <rect x="4" y="8" width="64" height="42" rx="5" stroke={pale} fill={panel} {...stroke} />
        <circle cx="20" cy="28" r="9" stroke={pale} fill="none" {...stroke} />
        <circle cx="40" cy="28" r="9" stroke={pale} fill="none" {...stroke} />
        <path
          d="M20 28 V21"
          stroke={amber}
          style={animated({ name: 'kestrune-needle', seconds: 3, origin: [20, 28] })}
          fill="none"
          {...stroke}
          strokeWidth={1.6}
        />
        <path
          d="M40 28 V21"
          stroke={green}
          style={animated({ name: 'kestrune-needle', seconds: 4.2, direction: 'reverse', origin: [40, 28] })}
          fill="none" {...stroke}
          strokeWidth={1.6}
        />
        <circle cx="58" cy="18" r="2.5" fill={green} style={blink(1.6)} />
        <circle cx="58" cy="27" r="2.5" fill={amber} style={blink(2.4, 0.4)} />
        <circle cx="58" cy="36" r="2.5" fill={violet} style={blink(1.9, 0.8)} />
        <rect x="12" y="42" width="36" height="3" rx="1.5" stroke={pale} fill={`${violet}55`} {...stroke} strokeWidth={0.8} />
      </>
    ),
  },
  terminal: {
    width: 72,
    height: 52,
    opacity: 0.42,
    parts: (
      <>
        <defs>
          <clipPath id="kestrune-greeting-terminal-clip">
            <rect x="4" y="4" width="64" height="44" rx="6" />
          </clipPath>
        </defs>
        <rect x="4" y="4" width="64" height="44" rx="6" fill={panel} />
        <g clipPath="url(#kestrune-greeting-terminal-clip)">
          <rect x="4" y="4" width="64" height="9" fill={`${pale}14`} />
          <circle cx="11" cy="8.5" r="1.6" fill={red} />
          <circle cx="16" cy="8.5" r="1.6" fill={amber} />
          <circle cx="21" cy="8.5" r="1.6" fill={green} />
          <text x="9" y="25" fill={green} fontSize="8" fontFamily="monospace">
            $
          </text>
          <text x="16" y="25" fill={pale} fontSize="8" fontFamily="monospace">
            kestrune
          </text>
          <text x="9" y="38" fill={green} fontSize="8" fontFamily="monospace">
            $
          </text>
          <rect
            x="16"
            y="31"
            width="5"
            height="8"
            fill={violet}
            style={animated({ name: 'kestrune-blink', seconds: 1.1, easing: 'step-end' })}
          />
        </g>
        <rect x="4" y="4" width="64" height="44" rx="6" stroke={pale} fill="none" {...stroke} />
      </>
    ),
  },
  radar: {
    width: 64,
    height: 64,
    opacity: 0.42,
    parts: (
      <>
        <circle cx="32" cy="32" r="27" stroke={pale} fill="none" {...stroke} />
        <circle cx="32" cy="32" r="18" stroke={pale} fill="none" {...stroke} strokeWidth={0.8} />
        <circle cx="32" cy="32" r="9" stroke={pale} fill="none" {...stroke} strokeWidth={0.8} />
        <path d="M5 32 H59 M32 5 V59" stroke={pale} fill="none" {...stroke} strokeWidth={0.6} />
        <g style={animated({ name: 'kestrune-radar-sweep', seconds: 3, easing: 'linear', origin: [32, 32] })}>
          <path d="M32 32 L32 5 A27 27 0 0 1 51 13 Z" fill={`${green}44`} />
          <path d="M32 32 L32 5" stroke={green} fill="none" {...stroke} strokeWidth={1.6} />
        </g>
        <circle cx="32" cy="32" r="1.8" fill={pale} />
        <circle cx="44" cy="22" r="2.2" fill={amber} style={blink(1.8)} />
        <circle cx="22" cy="42" r="2.2" fill={blue} style={blink(2.3, 0.5)} />
      </>
    ),
  },
  monitor: {
    width: 72,
    height: 56,
    opacity: 0.42,
    parts: (
      <>
        <rect x="6" y="4" width="60" height="38" rx="4" stroke={pale} fill={`${pale}0d`} {...stroke} />
        <path d="M36 42 V49 M26 51 H46" stroke={pale} fill="none" {...stroke} />
        <path d="M11 26 L18 20 L25 23 L32 13 L39 18" stroke={green} fill="none" {...stroke} />
        {[0, 1, 2, 3].map((i) => (
          <rect
            key={`bar-${i}`}
            x={45 + i * 4.5}
            y={26 - i * 3}
            width="3"
            height={6 + i * 3}
            fill={amber}
            style={blink(1.5 + 0.3 * i, 0.2 * i)}
          />
        ))}
        {[green, amber, violet, green, blue].map((colour, i) => (
          <circle
            key={`light-${i}`}
            cx={16 + i * 10}
            cy="37"
            r="1.8"
            fill={colour}
            style={blink(1.4 + 0.25 * i, 0.3 * i)}
          />
        ))}
      </>
    ),
  },
  morningSun: {
    width: 64,
    height: 64,
    opacity: 0.42,
    parts: (
      <>
        <circle cx="32" cy="32" r="26" fill={`${amber}22`} style={animated({ name: 'kestrune-glow-sun', seconds: 3 })} />
        {[0, 45, 90, 135, 180, 225, 270, 315].map((angle) => (
          <path
              key={angle}
              d="M32 8 V14"
              stroke={amber}
              transform={`rotate(${angle} 32 32)`}
              fill="none"
              {...stroke}
              strokeWidth={1.6}
            />
        ))}
        <circle
          cx="32"
          cy="32"
          r="12"
          stroke={amber}
          fill={`${amber}55`}
          style={animated({ name: 'kestrune-glow-sun', seconds: 3, delaySeconds: 0.5 })}
          {...stroke}
        />
        <circle cx="32" cy="32" r="6" fill={amber} />
      </>
    ),
  },
  sunAndCloud: {
    width: 72,
    height: 56,
    opacity: 0.42,
    parts: (
      <>
        <g style={animated({ name: 'kestrune-glow-sun', seconds: 3.5 })}>
          {[0, 60, 120, 180, 240, 300].map((angle) => (
            <path
              key={angle}
              d="M26 6 V11"
              stroke={amber}
              transform={`rotate(${angle} 26 22)`}
              fill="none"
              {...stroke}
              strokeWidth={1.6}
            />
          ))}
          <circle cx="26" cy="22" r="9" stroke={amber} fill={`${amber}55`} {...stroke} />
        </g>
        <path
          d="M22 46 H56 A8 8 0 0 0 54 30 A11 11 0 0 0 33 31 A8 8 0 0 0 22 46 Z"
          stroke={pale}
          fill={`${panel}`}
          {...stroke}
        />
        <path d="M22 46 H56 A8 8 0 0 0 54 30 A11 11 0 0 0 33 31 A8 8 0 0 0 22 46 Z" fill={`${pale}22`} />
      </>
    ),
  },
  moonAndStars: {
    width: 64,
    height: 64,
    opacity: 0.4,
    parts: (
      <>
        <path
          d="M40 12 A20 20 0 1 0 52 44 A16 16 0 1 1 40 12 Z"
          stroke={pale}
          fill={`${pale}44`}
          style={animated({ name: 'kestrune-moon-glow', seconds: 3.5 })}
          {...stroke}
        />
        {[
          [12, 12],
          [50, 10],
          [56, 26],
          [10, 50],
          [46, 56],
        ].map(([x, y], i) => (
          <path
            key={`star-${i}`}
            d={starPath(x!, y!)}
            fill={pale}
            style={animated({ name: 'kestrune-twinkle', seconds: 1.8 + 0.4 * i, delaySeconds: 0.35 * i })}
          />
        ))}
      </>
    ),
  },
  baton: {
    width: 64,
    height: 64,
    opacity: 0.42,
    parts: (
      <>
        <path d="M10 44 Q32 22 54 44" stroke={violet} fill="none" {...stroke} strokeWidth={1.4} opacity={0.8} />
        <path d="M16 50 Q32 34 48 50" stroke={violet} fill="none" {...stroke} strokeWidth={1} opacity={0.5} />
        <path d="M22 56 Q32 46 42 56" stroke={violet} fill="none" {...stroke} strokeWidth={0.6} opacity={0.25} />
        <g style={{ animation: 'kestrune-baton 2s ease-in-out 0s infinite', transformBox: 'view-box' }}>
          <path d="M14 14 L52 52" stroke={pale} fill="none" {...stroke} strokeWidth={1.6} />
          <circle cx="14" cy="14" r="2.2" fill={amber} />
          <path d="M47 47 L55 55" stroke={violet} fill="none" {...stroke} strokeWidth={4} />
        </g>
      </>
    ),
  },
  pipeline: {
    width: 72,
    height: 56,
    opacity: 0.42,
    parts: (
      <>
        <path d="M8 10 L28 24 L40 30 L64 46 M10 48 L40 30" stroke={violet} fill="none" {...stroke} strokeWidth={1.4} />
        {[
          [8, 10],
          [28, 24],
          [52, 38],
          [64, 46],
          [10, 48],
        ].map(([x, y], i) => (
          <circle
            key={`node-${i}`}
            cx={x}
            cy={y}
            r="3"
            fill={violet}
            style={animated({ name: 'kestrune-dot-flow', seconds: 2, delaySeconds: 0.35 * i })}
          />
        ))}
        <circle cx="40" cy="30" r="4" stroke={green} fill="none" {...stroke} strokeWidth={1.4} />
        {[0, 1, 2, 3, 4].map((i) => (
          <circle
            key={`dot-${i}`}
            cx={16 + i * 10}
            cy="30"
            r="1.4"
            fill={amber}
            style={animated({ name: 'kestrune-dot-flow', seconds: 1.8, delaySeconds: 0.3 * i })}
          />
        ))}
      </>
    ),
  },
  nodeNetwork: {
    width: 72,
    height: 56,
    opacity: 0.42,
    parts: <NodeNetwork />,
  },
};

const networkRows: ReadonlyArray<ReadonlyArray<[number, number]>> = [
  [
    [20, 10],
    [36, 10],
    [52, 10],
  ],
  [
    [12, 28],
    [28, 28],
    [44, 28],
    [60, 28],
  ],
  [
    [20, 46],
    [36, 46],
    [52, 46],
  ],
];

// Each node of a row joins its neighbours in the next row: the node above or below on either side.
function networkLines(): Array<[[number, number], [number, number]]> {
  const lines: Array<[[number, number], [number, number]]> = [];
  const [top, middle, bottom] = networkRows as [typeof networkRows[0], typeof networkRows[0], typeof networkRows[0]];
  top.forEach((node, i) => lines.push([node, middle[i]!], [node, middle[i + 1]!]));
  bottom.forEach((node, i) => lines.push([node, middle[i]!], [node, middle[i + 1]!]));
  return lines;
}

function NodeNetwork() {
  const nodes = networkRows.flat();
  return (
    <>
      {networkLines().map(([from, to], i) => (
        <path key={`line-${i}`} d={`M${from[0]} ${from[1]} L${to[0]} ${to[1]}`} stroke={violet} strokeOpacity={0.3} strokeWidth={0.8} />
      ))}
      {nodes.map(([x, y], i) => (
        <circle
          key={`node-${i}`}
          cx={x}
          cy={y}
          r="3.2"
          fill={violet}
          style={animated({ name: 'kestrune-node-pulse', seconds: 1.6 + 0.35 * (i % 4), delaySeconds: (0.22 * i) % 1.4 })}
        />
      ))}
    </>
  );
}

export function GreetingIllustration({ name }: { name: IllustrationName }) {
  const drawing = drawings[name];
  return (
    <svg
      data-illustration={name}
      width={drawing.width}
      height={drawing.height}
      viewBox={`0 0 ${drawing.width} ${drawing.height}`}
      style={{ opacity: drawing.opacity, flexShrink: 0 }}
      aria-hidden="true"
    >
      {drawing.parts}
    </svg>
  );
}
