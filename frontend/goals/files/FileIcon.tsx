// The small icon before a name in the file tree and the browse panel, coloured by file type.
import { theme } from '../../shell/theme';

const colourByExtension: Record<string, string> = {
  ts: '#3178C6',
  tsx: '#3178C6',
  js: '#F7DF1E',
  jsx: '#F7DF1E',
  py: '#3776AB',
  rs: '#DEA584',
  go: '#00ADD8',
  java: '#B07219',
  json: '#707080',
  yaml: '#707080',
  yml: '#707080',
  toml: '#707080',
  md: '#707080',
  css: '#1572B6',
  scss: '#CC6699',
  html: '#E34F26',
  sql: '#E38C00',
  graphql: '#E10098',
  svg: '#FFB13B',
};

/** The icon colour of a file extension, matched exactly (lower case, no dot); `textDim` otherwise. */
export function fileTypeColors(extension: string | undefined): string {
  const known = extension !== undefined && Object.hasOwn(colourByExtension, extension);
  return (known && colourByExtension[extension]) || theme.textDim;
}

export function FileIcon({ ext, isDir }: { ext?: string; isDir: boolean }) {
  if (isDir) {
    return (
      <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true" style={{ flexShrink: 0 }}>
        <path
          d="M1.5 3.5a1 1 0 0 1 1-1h3l1.5 1.5h4.5a1 1 0 0 1 1 1v6a1 1 0 0 1-1 1h-9a1 1 0 0 1-1-1z"
          stroke={theme.accent}
          fill={`${theme.accent}15`}
          strokeWidth="1"
        />
      </svg>
    );
  }
  const colour = fileTypeColors(ext);
  return (
    <svg width="14" height="14" viewBox="0 0 14 14" aria-hidden="true" style={{ flexShrink: 0 }}>
      <path d="M3 1.5h5.5L11 4v8.5H3z" stroke={colour} fill="none" strokeWidth="1" />
      <path d="M5 6.5h4M5 8.5h4M5 10.5h2.5" stroke={colour} strokeWidth="1" opacity="0.5" />
    </svg>
  );
}
