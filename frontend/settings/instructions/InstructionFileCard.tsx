// One context file of the project: its card, and while open its editor with a Save button.
import type { CSSProperties } from 'react';
import { LazyCodeEditor } from '../../goals/codeEditor/LazyCodeEditor';
import { adapterColor } from '../../shell/displayHelpers';
import { theme } from '../../shell/theme';
import { rowButtonStyle } from '../remoteHosts/dialogStyles';
import { contextFileSlug, editorLanguageOf, fileIconOf, formatFileSize, type InstructionFile } from './instructionFiles';

export const savedStyle: CSSProperties = { fontSize: 11, fontWeight: 600, color: theme.success };
export const saveButtonStyle: CSSProperties = { ...rowButtonStyle, background: theme.accent, border: 'none', color: '#000', fontWeight: 600 };

const styles = {
  card: {
    display: 'flex',
    alignItems: 'center',
    gap: 10,
    width: '100%',
    padding: '8px 10px',
    borderRadius: 8,
    border: `1px solid ${theme.border}`,
    background: theme.bgSubtle,
    color: theme.text,
    textAlign: 'left',
    cursor: 'pointer',
    fontFamily: 'inherit',
  },
  icon: {
    width: 28,
    height: 28,
    flexShrink: 0,
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    borderRadius: 6,
    fontFamily: theme.fontMono,
    fontSize: 10,
    fontWeight: 700,
  },
  main: { flex: 1, minWidth: 0 },
  name: { fontFamily: theme.fontMono, fontSize: 12, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  details: { display: 'flex', gap: 8, marginTop: 2, fontSize: 10, color: theme.textDim },
  badge: { padding: '2px 6px', borderRadius: 4, fontSize: 10, fontWeight: 600 },
  chevron: { fontSize: 14, color: theme.textMuted, transition: 'transform 0.15s' },
  editor: { height: 220, marginTop: 6, borderRadius: 8, overflow: 'hidden', border: `1px solid ${theme.border}` },
  saveRow: { display: 'flex', alignItems: 'center', gap: 10, margin: '6px 0 4px' },
} satisfies Record<string, CSSProperties>;

export interface InstructionFileCardProps {
  file: InstructionFile;
  open: boolean;
  editText: string;
  saving: boolean;
  saved: boolean;
  onToggle: () => void;
  onEdit: (text: string) => void;
  onSave: () => void;
}

export function InstructionFileCard({ file, open, editText, saving, saved, onToggle, onEdit, onSave }: InstructionFileCardProps) {
  const color = adapterColor(file.source);
  const slug = contextFileSlug(file.name);
  const modified = file.lastModified ? new Date(file.lastModified) : null;
  return (
    <div>
      <button type="button" style={styles.card} data-testid={`instr-file-card-${slug}`} aria-expanded={open} onClick={onToggle}>
        <span style={{ ...styles.icon, color, background: `${color}20` }}>{fileIconOf(file.name)}</span>
        <span style={styles.main}>
          <div style={styles.name}>{file.name}</div>
          <div style={styles.details}>
            {modified && !Number.isNaN(modified.getTime()) && <span>{modified.toLocaleDateString()}</span>}
            {file.size !== undefined && <span data-testid={`instr-file-size-${slug}`}>{formatFileSize(file.size)}</span>}
          </div>
        </span>
        <span style={{ ...styles.badge, color, background: `${color}20` }}>{file.source}</span>
        <span style={{ ...styles.chevron, transform: open ? 'rotate(90deg)' : 'none' }}>›</span>
      </button>
      {open && (
        <>
          <div style={styles.editor} data-testid={`instr-file-editor-${slug}`}>
            <LazyCodeEditor
              filePath={file.name}
              content={editText}
              language={editorLanguageOf(file.name)}
              onChange={(text) => onEdit(text ?? '')}
            />
          </div>
          <div style={styles.saveRow}>
            <button type="button" style={saveButtonStyle} disabled={saving} onClick={onSave}>
              {saving ? 'Saving...' : 'Save'}
            </button>
            {saved && <span style={savedStyle}>Saved</span>}
          </div>
        </>
      )}
    </div>
  );
}
