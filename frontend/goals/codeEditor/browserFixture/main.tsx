// A page with one code editor whose inputs a browser test changes from outside, as a caller would,
// and whose callbacks it records. Built only by the code editor's browser test, never shipped.
import { useState } from 'react';
import { createRoot } from 'react-dom/client';
import { CodeEditor } from '../CodeEditor';

interface FixtureControls {
  setContent: (text: string) => void;
  /** Which callback receives the next save: "first", "second", or none. */
  setSaveTarget: (target: 'first' | 'second' | 'none') => void;
  saves: string[];
  changes: string[];
}

declare global {
  interface Window {
    fixture: FixtureControls;
  }
}

const saves: string[] = [];
const changes: string[] = [];

function Fixture() {
  const [content, setContent] = useState('const first = 1;\n');
  const [saveTarget, setSaveTarget] = useState<'first' | 'second' | 'none'>('first');
  window.fixture = { setContent, setSaveTarget, saves, changes };
  const onSave = {
    first: (text: string) => saves.push(`first:${text}`),
    second: (text: string) => saves.push(`second:${text}`),
    none: undefined,
  }[saveTarget];
  // The attributes tell the test when the new callback or content has been drawn.
  return (
    <div style={{ height: '100%' }} data-save-target={saveTarget} data-content={content}>
      <CodeEditor
        filePath="src/fixture.ts"
        content={content}
        onChange={(text) => changes.push(text)}
        onSave={onSave}
      />
    </div>
  );
}

createRoot(document.getElementById('root')!).render(<Fixture />);
