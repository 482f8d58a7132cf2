// Design tokens for inline styles. global.css repeats `background` so the page is dark before React mounts.
export const theme = {
  color: {
    background: '#0a0a0f',
    surface: '#13131a',
    border: '#24242e',
    text: '#e8e8ee',
    textMuted: '#8b8b99',
    ok: '#3ecf8e',
    pending: '#d9a93f',
    error: '#f06a6a',
  },
  font: {
    body: 'system-ui, -apple-system, "Segoe UI", Roboto, "Helvetica Neue", Arial, sans-serif',
    mono: 'ui-monospace, "SFMono-Regular", Menlo, Consolas, "DejaVu Sans Mono", monospace',
  },
  radius: { medium: 8 },
  space: { small: 8, medium: 16, large: 32 },
} as const;
