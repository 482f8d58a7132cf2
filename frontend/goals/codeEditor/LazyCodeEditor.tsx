// The code editor as the rest of the front end uses it: the editor's module (with the engine) is
// fetched the first time an editor is shown and kept for the page; its place reads "Loading
// editor..." meanwhile, and keeps doing so when the module cannot be fetched.
import { type ComponentType, useEffect, useState } from 'react';
import type { CodeEditorProps } from './CodeEditor';
import { EditorPlaceholder } from './EditorPlaceholder';

export type { CodeEditorProps };

let loadedEditor: ComponentType<CodeEditorProps> | undefined;
let pendingEditor: Promise<ComponentType<CodeEditorProps> | undefined> | undefined;

/** Shared by every caller; a failed fetch is logged and forgotten, so the next editor tries again. */
function loadCodeEditor(): Promise<ComponentType<CodeEditorProps> | undefined> {
  pendingEditor ??= import('./CodeEditor').then(
    (module) => (loadedEditor = module.CodeEditor),
    (error: unknown) => {
      console.error('The code editor could not be loaded:', error);
      pendingEditor = undefined;
      return undefined;
    },
  );
  return pendingEditor;
}

export function LazyCodeEditor(props: CodeEditorProps) {
  const [Editor, setEditor] = useState(() => loadedEditor);
  useEffect(() => {
    if (Editor) return;
    let mounted = true;
    void loadCodeEditor().then((loaded) => {
      if (mounted && loaded) setEditor(() => loaded);
    });
    return () => {
      mounted = false;
    };
  }, [Editor]);
  return Editor ? <Editor {...props} /> : <EditorPlaceholder />;
}
