// The source-text editor: the bundled engine with the product's theme and options, a save command
// on Ctrl/Cmd+S and a language taken from the file name. This module carries the engine, so the
// page loads it only when an editor is first shown (see LazyCodeEditor).
import Editor, { type OnMount } from '@monaco-editor/react';
import { useEffect, useMemo, useRef } from 'react';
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

const mostUnechoed = 64;

export function CodeEditor({ filePath, content, language, readOnly = false, onChange, onSave }: CodeEditorProps) {
  // The command is bound once per editor; it calls whatever callbacks the latest render gave.
  const callbacks = useRef({ onChange, onSave });
  callbacks.current = { onChange, onSave };
  const shownLanguage = useMemo(() => language || detectLanguage(filePath), [language, filePath]);
  const options = useMemo(() => editorOptions(readOnly), [readOnly]);

  const shown = useRef<Parameters<OnMount>[0] | null>(null);
  // The texts the editor reported that have not come back as its content yet. On a busy page they
  // come back late, one render each: writing such an echo into the editor would undo the keys typed
  // since, so only a content that is none of them is the caller's own text.
  const unechoed = useRef<string[]>([]);
  const readOnlyNow = useRef(readOnly);
  readOnlyNow.current = readOnly;
  // The caller's own text is no change of the user's.
  const applying = useRef(false);
  useEffect(() => {
    const editor = shown.current;
    if (editor === null) return;
    const echo = unechoed.current.indexOf(content);
    if (echo >= 0) {
      unechoed.current.splice(0, echo + 1);
      return;
    }
    unechoed.current = [];
    if (content === editor.getValue()) return;
    const model = editor.getModel();
    if (model === null) return;
    applying.current = true;
    try {
      if (readOnlyNow.current) {
        editor.setValue(content);
      } else {
        editor.executeEdits('', [{ range: model.getFullModelRange(), text: content, forceMoveMarkers: true }]);
        editor.pushUndoStop();
      }
    } finally {
      applying.current = false;
    }
  }, [content]);

  const onMount: OnMount = (editor) => {
    shown.current = editor;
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
        defaultValue={content}
        language={shownLanguage}
        theme={editorThemeName}
        options={options}
        // Each editor has a model of its own, dropped with it: no caret or undo history outlives it.
        saveViewState={false}
        loading={<EditorPlaceholder />}
        beforeMount={(engine) => engine.editor.defineTheme(editorThemeName, kestruneDarkTheme)}
        onMount={onMount}
        onChange={(text) => {
          if (typeof text !== 'string' || applying.current) return;
          // A caller that never passes the text back leaves no queue behind.
          if (unechoed.current.push(text) > mostUnechoed) unechoed.current.shift();
          callbacks.current.onChange?.(text);
        }}
      />
    </div>
  );
}
