// The language the editor pane gives the code editor: a narrower table than the editor's own guess.
import { baseName, extensionOf } from './editorTabRules';

const editorLanguages: ReadonlyMap<string, string> = new Map([
  ['ts', 'typescript'],
  ['tsx', 'typescript'],
  ['js', 'javascript'],
  ['jsx', 'javascript'],
  ['json', 'json'],
  ['md', 'markdown'],
  ['html', 'html'],
  ['css', 'css'],
  ['py', 'python'],
  ['rs', 'rust'],
  ['go', 'go'],
  ['java', 'java'],
  ['sh', 'shell'],
  ['yaml', 'yaml'],
  ['yml', 'yaml'],
  ['toml', 'ini'],
  ['sql', 'sql'],
  ['xml', 'xml'],
  ['svg', 'xml'],
  ['rb', 'ruby'],
  ['php', 'php'],
  ['swift', 'swift'],
  ['c', 'c'],
  ['h', 'c'],
  ['cpp', 'cpp'],
  ['hpp', 'cpp'],
]);

/** The language the pane gives the code editor; narrower than the editor's own guess. */
export function detectEditorLanguage(path: string): string {
  const name = baseName(path).toLowerCase();
  if (name === 'dockerfile') return 'dockerfile';
  if (name === 'makefile') return 'makefile';
  return editorLanguages.get(extensionOf(path)) ?? 'plaintext';
}
