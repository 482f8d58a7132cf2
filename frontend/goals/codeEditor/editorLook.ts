// How every editor looks: the product's dark theme over the engine's own dark one, and the one set
// of options each editor is made with.
import type { editor } from 'monaco-editor';
import { theme } from '../../shell/theme';
import { editorBackground } from './EditorPlaceholder';

export const editorThemeName = 'kestrune-dark';

export const kestruneDarkTheme: editor.IStandaloneThemeData = {
  base: 'vs-dark',
  inherit: true,
  rules: [
    { token: '', foreground: 'e0e0e4' },
    { token: 'comment', foreground: '555566', fontStyle: 'italic' },
    { token: 'keyword', foreground: '818cf8' },
    { token: 'string', foreground: '34d399' },
    { token: 'number', foreground: 'fbbf24' },
    { token: 'type', foreground: '60a5fa' },
    { token: 'function', foreground: 'e0e0e4' },
    { token: 'variable', foreground: 'e0e0e4' },
    { token: 'constant', foreground: 'fbbf24' },
    { token: 'operator', foreground: '888899' },
    { token: 'delimiter', foreground: '666677' },
    { token: 'tag', foreground: 'f87171' },
    { token: 'attribute.name', foreground: '818cf8' },
    { token: 'attribute.value', foreground: '34d399' },
    { token: 'regexp', foreground: 'f87171' },
  ],
  colors: {
    'editor.background': editorBackground,
    'editor.foreground': '#e0e0e4',
    'editor.lineHighlightBackground': '#141416',
    'editor.selectionBackground': '#2a2a3a',
    'editor.inactiveSelectionBackground': '#1e1e28',
    'editorLineNumber.foreground': '#333340',
    'editorLineNumber.activeForeground': '#666677',
    'editorCursor.foreground': '#FFB800',
    'editor.findMatchBackground': '#FFB80030',
    'editor.findMatchHighlightBackground': '#FFB80018',
    'editorBracketMatch.background': '#818cf820',
    'editorBracketMatch.border': '#818cf840',
    'editorIndentGuide.background': '#1a1a1e',
    'editorIndentGuide.activeBackground': '#2a2a30',
    'editorWidget.background': '#141416',
    'editorWidget.border': '#1e1e22',
    'editorSuggestWidget.background': '#141416',
    'editorSuggestWidget.border': '#1e1e22',
    'editorSuggestWidget.selectedBackground': '#1e1e28',
    'scrollbar.shadow': '#00000000',
    'scrollbarSlider.background': '#ffffff10',
    'scrollbarSlider.hoverBackground': '#ffffff18',
    'scrollbarSlider.activeBackground': '#ffffff20',
    'minimap.background': editorBackground,
    'editorOverviewRuler.border': '#00000000',
    'editorGutter.background': editorBackground,
  },
};

export function editorOptions(readOnly: boolean): editor.IStandaloneEditorConstructionOptions {
  return {
    readOnly,
    fontFamily: theme.fontMono,
    fontSize: 13,
    lineHeight: 22,
    tabSize: 2,
    minimap: { enabled: true, renderCharacters: false, maxColumn: 80 },
    lineNumbers: 'on',
    bracketPairColorization: { enabled: true },
    matchBrackets: 'always',
    renderLineHighlight: 'line',
    scrollBeyondLastLine: false,
    smoothScrolling: true,
    cursorBlinking: 'smooth',
    cursorSmoothCaretAnimation: 'on',
    padding: { top: 12, bottom: 12 },
    overviewRulerLanes: 0,
    hideCursorInOverviewRuler: true,
    overviewRulerBorder: false,
    scrollbar: { verticalScrollbarSize: 8, horizontalScrollbarSize: 8, useShadows: false },
    wordWrap: 'off',
    automaticLayout: true,
    contextmenu: true,
    folding: true,
    foldingStrategy: 'indentation',
    guides: { indentation: true, bracketPairs: true },
  };
}
