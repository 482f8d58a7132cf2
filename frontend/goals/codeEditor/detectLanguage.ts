// The editor's language for a file, from its name alone: a few names that carry no extension,
// then the extension.

const languageByExtension: ReadonlyMap<string, string> = new Map(
  Object.entries({
    typescript: ['ts', 'tsx', 'mts', 'cts'],
    javascript: ['js', 'jsx', 'mjs', 'cjs'],
    json: ['json', 'jsonc', 'json5'],
    markdown: ['md', 'mdx'],
    html: ['html', 'htm'],
    css: ['css'],
    scss: ['scss'],
    less: ['less'],
    python: ['py', 'pyw'],
    rust: ['rs'],
    go: ['go'],
    java: ['java'],
    kotlin: ['kt', 'kts'],
    c: ['c', 'h'],
    cpp: ['cpp', 'cc', 'cxx', 'hpp'],
    csharp: ['cs'],
    ruby: ['rb'],
    php: ['php'],
    swift: ['swift'],
    shell: ['sh', 'bash', 'zsh', 'fish'],
    yaml: ['yaml', 'yml'],
    ini: ['toml'],
    xml: ['xml', 'svg'],
    sql: ['sql'],
    graphql: ['graphql', 'gql'],
    dockerfile: ['dockerfile', 'docker'],
    makefile: ['makefile'],
    lua: ['lua'],
    r: ['r'],
    dart: ['dart'],
    zig: ['zig'],
  }).flatMap(([language, extensions]) => extensions.map((extension) => [extension, language] as const)),
);

const iniNames = new Set(['.gitignore', '.dockerignore', '.env']);

/** The editor language id for `path`; "plaintext" when nothing in its name says more. */
export function detectLanguage(path: string): string {
  const name = path.slice(path.lastIndexOf('/') + 1).toLowerCase();
  if (name === 'dockerfile' || name.startsWith('dockerfile.')) return 'dockerfile';
  if (name === 'makefile' || name === 'gnumakefile') return 'makefile';
  if (iniNames.has(name) || name.startsWith('.env.')) return 'ini';
  const dot = name.lastIndexOf('.');
  if (dot < 0) return 'plaintext';
  return languageByExtension.get(name.slice(dot + 1)) ?? 'plaintext';
}
