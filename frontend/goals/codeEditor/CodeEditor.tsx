// The source-text editor: the bundled engine with the product's theme and options, a save command
// on Ctrl/Cmd+S and a language taken from the file name. This module carries the engine, so the
// page loads it only when an editor is first shown (see LazyCodeEditor).
import Editor, { type OnMount } from '@monaco-editor/react';
import { useMemo, useRef } from 'react';
import { detectLanguage } from './detectLanguage';
import { monaco } from './editorEngine';
import { editorOptions, editorThemeName, kestruneDarkTheme } from './editorLook';
import { EditorPlaceholder } from './EditorPlaceholder';

export { detectLanguage };

export interface CodeEditorProps {
  /** Names the file; decides the language when `language` is missing or empty. */
  filePath: string;
  content: string;
  language?: string;
  readOnly?: boolean;
  /** The editor's whole text after each change the user makes. */
  onChange?: (text: string) => void;
  /** The editor's whole text when the save command runs. */
  onSave?: (text: string) => void;
}

export function CodeEditor({ filePath, content, language, readOnly = false, onChange, onSave }: CodeEditorProps) {
  // The command is bound once per editor; it calls whatever callbacks the latest render gave.
  const callbacks = useRef({ onChange, onSave });
  callbacks.current = { onChange, onSave };
  const shownLanguage = useMemo(() => language || detectLanguage(filePath), [language, filePath]);
  const options = useMemo(() => editorOptions(readOnly), [readOnly]);

  const onMount: OnMount = (editor) => {
    editor.addAction({
      id: 'kestrune-save',
      label: 'Save',
      keybindings: [monaco.KeyMod.CtrlCmd | monaco.KeyCode.KeyS],
      run: (target) => callbacks.current.onSave?.(target.getValue()),
    });
    editor.focus();
  };

  return (
    <div style={{ width: '100%', height: '100%', minHeight: 0 }} data-testid="code-editor">
      <Editor
        height="100%"
        value={content}
        language={shownLanguage}
        theme={editorThemeName}
        options={options}
        // Each editor has a model of its own, dropped with it: no caret or undo history outlives it.
        saveViewState={false}
        loading={<EditorPlaceholder />}
        beforeMount={(engine) => engine.editor.defineTheme(editorThemeName, kestruneDarkTheme)}
        onMount={onMount}
        onChange={(text) => {
          if (typeof text === 'string') callbacks.current.onChange?.(text);
        }}
      />
    </div>
  );
}
