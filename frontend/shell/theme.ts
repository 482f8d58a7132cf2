// The one vocabulary of the front end's inline styles. Colours are #RRGGBB so that a view can
// make a tint by appending two hex digits of opacity (`${theme.accent}15`).
export const theme = Object.freeze({
  bg: '#0A0A0F',
  bgSubtle: '#101018',
  surface: '#12121A',
  surfaceHover: '#16161F',
  border: '#23232E',
  borderHover: '#2A2A3E',
  text: '#E2E2F0',
  textMuted: '#707080',
  textDim: '#404050',
  textFaint: '#2A2A38',
  accent: '#FFB800',
  accentDim: '#3D2B00',
  claude: '#6C63FF',
  gemini: '#4285F4',
  codex: '#10A37F',
  success: '#00FF94',
  warn: '#FFB800',
  error: '#FF3B30',
  running: '#6C63FF',
  fontMono: '"JetBrains Mono", monospace',
  fontSans: '"Geist Sans", "Inter", system-ui, sans-serif',
  easeDefault: 'cubic-bezier(0.4, 0, 0.2, 1)',
  easeFast: 'cubic-bezier(0.2, 0, 0, 1)',
  elevated: '#1A1A24',
  borderStrong: '#2F2F3E',
  radiusXs: 4,
} as const);

export type Theme = typeof theme;

/**
 * For text that reads left to right in every language: paths, file names, code, and figures with
 * their units. Isolated, so a right-to-left page neither reorders it nor is reordered by it.
 */
export const leftToRight = Object.freeze({ direction: 'ltr', unicodeBidi: 'isolate' } as const);
