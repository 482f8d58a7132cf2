// The Diff tab: the item's changes file by file, review marks that turn "viewed" once a diff has
// been scrolled or fits on screen, j / k / x, and editing a file in place with Save + Commit.
import { type CSSProperties, type KeyboardEvent, useCallback, useEffect, useRef, useState } from 'react';
import { pathSegment } from '../../shell/apiPath';
import { asRecord } from '../../shell/records/fields';
import { type FileReviewMark, type ReviewQueueItem, useReviewStore } from '../../shell/reviewStore';
import { theme } from '../../shell/theme';
import { bodyOf, okBodyOf, refusalText, sendJson, taskPath as taskPathOf } from './reviewRequests';
import { diffKeyAction, insertIndent } from './reviewRules';

export interface DiffLine {
  type: string;
  content: string;
  oldLineNumber?: number;
  newLineNumber?: number;
}

export interface DiffHunk {
  header: string;
  lines: DiffLine[];
}

/** One drawn row of the body: a hunk's header or one of its lines. */
export type DiffRow = { header: string } | { line: DiffLine };

export function diffRows(hunks: DiffHunk[]): DiffRow[] {
  const rows: DiffRow[] = [];
  for (const hunk of hunks) {
    rows.push({ header: hunk.header });
    for (const line of Array.isArray(hunk.lines) ? hunk.lines : []) rows.push({ line });
  }
  return rows;
}

export const diffRowHeight = 20;
// Beyond this many rows only those in view (and a margin) are drawn, so a long diff stays quick.
const rowsDrawnWhole = 600;
const overscanRows = 40;

/** The rows to draw for a scroll position: all of a short diff, a window of a long one. */
export function visibleRowRange(count: number, scrollTop: number, viewHeight: number): { first: number; last: number } {
  if (count <= rowsDrawnWhole) return { first: 0, last: count };
  const height = viewHeight > 0 ? viewHeight : rowsDrawnWhole * diffRowHeight;
  const first = Math.max(0, Math.floor(scrollTop / diffRowHeight) - overscanRows);
  const last = Math.min(count, Math.ceil((scrollTop + height) / diffRowHeight) + overscanRows);
  return { first, last };
}

const lineLooks: Record<string, { sign: string; color: string; background: string; border: string }> = {
  addition: { sign: '+', color: '#4ade80', background: 'rgba(74,222,128,0.08)', border: '#4ade80' },
  deletion: { sign: '-', color: '#f87171', background: 'rgba(248,113,113,0.08)', border: '#f87171' },
};
const contextLook = { sign: ' ', color: theme.text, background: 'transparent', border: 'transparent' };

const numberStyle: CSSProperties = {
  width: 40,
  flexShrink: 0,
  textAlign: 'right',
  paddingRight: 6,
  color: theme.textDim,
  userSelect: 'none',
};

function DiffRowView({ row }: { row: DiffRow }) {
  const base: CSSProperties = { height: diffRowHeight, lineHeight: `${diffRowHeight}px`, display: 'flex', whiteSpace: 'pre' };
  if ('header' in row) {
    return (
      <div data-testid="diff-hunk-header" style={{ ...base, background: theme.surface, color: theme.textDim, paddingLeft: 8 }}>
        {row.header}
      </div>
    );
  }
  const look = lineLooks[row.line.type] ?? contextLook;
  return (
    <div
      data-testid="diff-line"
      data-type={row.line.type}
      style={{ ...base, background: look.background, borderLeft: `3px solid ${look.border}` }}
    >
      <span style={numberStyle}>{row.line.oldLineNumber ?? ''}</span>
      <span style={numberStyle}>{row.line.newLineNumber ?? ''}</span>
      <span style={{ color: look.color }}>
        {look.sign}
        {row.line.content}
      </span>
    </div>
  );
}

const readHunks = (answer: unknown): DiffHunk[] => {
  const hunks = asRecord(answer)?.hunks;
  return Array.isArray(hunks) ? (hunks as DiffHunk[]) : [];
};

export interface ReviewDiffProps {
  item: ReviewQueueItem;
  fileMarks: FileReviewMark[];
  selectedFile: string | null;
  onSelectFile: (path: string) => void;
  /** Told when the editor opens and closes: while it is open the selection stays where it is. */
  onEditingChange?: (editing: boolean) => void;
}

export function ReviewDiff({ item, fileMarks, selectedFile, onSelectFile, onEditingChange }: ReviewDiffProps) {
  const updateFileReviewMark = useReviewStore((state) => state.updateFileReviewMark);
  const [loading, setLoading] = useState(true);
  const [hunks, setHunks] = useState<DiffHunk[]>([]);
  const [editor, setEditor] = useState<{ path: string; text: string; error?: string } | null>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewHeight, setViewHeight] = useState(0);
  const bodyRef = useRef<HTMLDivElement>(null);
  const selectedRef = useRef(selectedFile);
  const editorOpenRef = useRef(false);
  editorOpenRef.current = editor !== null;
  selectedRef.current = selectedFile;
  const taskPath = taskPathOf(item.targetId);

  useEffect(() => {
    let current = true;
    setLoading(true);
    void (async () => {
      const listed = asRecord(await bodyOf(`${taskPath}/diff`))?.files;
      const paths = Array.isArray(listed)
        ? listed.map((file) => asRecord(file)?.path).filter((path): path is string => typeof path === 'string')
        : [];
      if (!current) return;
      setLoading(false);
      if (paths[0] !== undefined && selectedRef.current === null) onSelectFile(paths[0]);
    })();
    return () => {
      current = false;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- loaded when the item changes, not on a new callback
  }, [taskPath]);

  const loadHunks = useCallback(
    async (path: string) => {
      const loaded = readHunks(await bodyOf(`${taskPath}/diff/${pathSegment(path)}`));
      // An answer for a file no longer selected would show its hunks under another name.
      if (selectedRef.current === path) setHunks(loaded);
    },
    [taskPath],
  );

  useEffect(() => {
    if (selectedFile === null) return;
    void loadHunks(selectedFile);
  }, [selectedFile, loadHunks]);

  const editorOpen = editor !== null;
  useEffect(() => {
    onEditingChange?.(editorOpen);
    // Leaving the tab drops the editor, and with it the hold on the selection.
    return () => onEditingChange?.(false);
  }, [editorOpen, onEditingChange]);

  const markViewed = useCallback(() => {
    const path = selectedRef.current;
    if (path === null) return;
    const mark = useReviewStore.getState().fileReviewMarks.find((entry) => entry.path === path);
    if (mark?.status === 'not_viewed') updateFileReviewMark(path, 'viewed');
  }, [updateFileReviewMark]);

  // A diff that fits without scrolling counts as viewed shortly after it shows.
  useEffect(() => {
    if (selectedFile === null || hunks.length === 0) return;
    const timer = setTimeout(() => {
      const body = bodyRef.current;
      if (body && body.scrollHeight <= body.clientHeight) markViewed();
    }, 500);
    return () => clearTimeout(timer);
  }, [selectedFile, hunks, fileMarks, markViewed]);

  useEffect(() => {
    const body = bodyRef.current;
    if (body) setViewHeight(body.clientHeight);
  }, [hunks, editor]);

  useEffect(() => {
    const onKey = (event: globalThis.KeyboardEvent) => {
      const target = event.target as HTMLElement | null;
      if (target && (target.tagName === 'TEXTAREA' || target.tagName === 'INPUT')) return;
      if (event.key !== 'j' && event.key !== 'k' && event.key !== 'x') return;
      event.preventDefault();
      const state = useReviewStore.getState();
      const action = diffKeyAction(event.key, state.fileReviewMarks, selectedRef.current);
      if (!action) return;
      if ('select' in action) {
        // The open editor keeps its file selected until it is saved or cancelled.
        if (editorOpenRef.current) return;
        onSelectFile(action.select);
      } else {
        state.updateFileReviewMark(action.mark.path, action.mark.status);
      }
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [onSelectFile]);

  const openEditor = async () => {
    const path = selectedFile;
    if (path === null) return;
    // A refused or failed read leaves the editor closed.
    const body = await okBodyOf(`${taskPath}/files/${pathSegment(path)}`);
    if (!body) return;
    const content = asRecord(body.value)?.content;
    if (selectedRef.current === path) setEditor({ path, text: typeof content === 'string' ? content : '' });
  };

  const save = async () => {
    if (!editor) return;
    const { path, text } = editor;
    try {
      const response = await sendJson(`${taskPath}/files/${pathSegment(path)}`, 'PUT', { content: text });
      if (!response.ok) {
        const error = await refusalText(response);
        setEditor((open) => (open && open.path === path ? { ...open, error } : open));
        return;
      }
    } catch {
      setEditor((open) => (open && open.path === path ? { ...open, error: 'The file could not be saved.' } : open));
      return;
    }
    setEditor(null);
    await loadHunks(path);
  };

  const onEditorKey = (event: KeyboardEvent<HTMLTextAreaElement>) => {
    if (event.key !== 'Tab') return;
    event.preventDefault();
    const area = event.currentTarget;
    const { text, caret } = insertIndent(area.value, area.selectionStart, area.selectionEnd);
    setEditor((open) => (open ? { ...open, text } : open));
    requestAnimationFrame(() => {
      area.selectionStart = caret;
      area.selectionEnd = caret;
      area.focus();
    });
  };

  const rows = diffRows(hunks);
  const range = visibleRowRange(rows.length, scrollTop, viewHeight);
  const listLoaded = !loading;

  return (
    <div data-testid="review-diff" style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0, fontFamily: theme.fontMono, fontSize: 12 }}>
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '8px 14px', borderBottom: `1px solid ${theme.border}` }}>
        <span data-testid="diff-selected-path" style={{ color: theme.text }}>
          {selectedFile ?? 'Select a file'}
        </span>
        <span style={{ fontSize: 10, color: theme.textDim, flex: 1 }}>j/k to navigate, x to toggle mark</span>
        {selectedFile !== null && !editor && (
          <button type="button" data-testid="diff-edit" onClick={() => void openEditor()} style={smallButton}>
            Edit
          </button>
        )}
      </div>
      {editor ? (
        <div style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0 }}>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '6px 14px', background: theme.bgSubtle }}>
            <span style={{ flex: 1, color: theme.textMuted }}>Editing: {editor.path}</span>
            {editor.error && (
              <span data-testid="diff-save-error" style={{ color: theme.error }}>
                {editor.error}
              </span>
            )}
            <button type="button" onClick={() => setEditor(null)} style={smallButton}>
              Cancel
            </button>
            <button type="button" data-testid="diff-save" onClick={() => void save()} style={{ ...smallButton, background: theme.accent, color: '#000', border: 'none' }}>
              Save + Commit
            </button>
          </div>
          <textarea
            data-testid="diff-editor"
            value={editor.text}
            spellCheck={false}
            onChange={(event) => {
              const text = event.target.value;
              setEditor((open) => (open ? { ...open, text } : open));
            }}
            onKeyDown={onEditorKey}
            style={{
              flex: 1,
              resize: 'none',
              fontFamily: theme.fontMono,
              fontSize: 12,
              lineHeight: 1.6,
              tabSize: 2,
              background: theme.bg,
              color: theme.text,
              border: 'none',
              padding: 14,
              outline: 'none',
            }}
          />
        </div>
      ) : (
        <div
          ref={bodyRef}
          data-testid="diff-body"
          onScroll={(event) => {
            setScrollTop(event.currentTarget.scrollTop);
            markViewed();
          }}
          style={{ flex: 1, overflow: 'auto', minHeight: 0 }}
        >
          {loading && <div style={{ padding: 14, color: theme.textDim }}>Loading diff...</div>}
          {!loading && rows.length > 0 && (
            <div style={{ height: rows.length * diffRowHeight, position: 'relative', minWidth: 'max-content' }}>
              <div style={{ position: 'absolute', top: range.first * diffRowHeight, left: 0, right: 0 }}>
                {rows.slice(range.first, range.last).map((row, index) => (
                  <DiffRowView key={range.first + index} row={row} />
                ))}
              </div>
            </div>
          )}
          {listLoaded && selectedFile !== null && hunks.length === 0 && <p style={emptyStyle}>No diff available for this file</p>}
          {listLoaded && selectedFile === null && <p style={emptyStyle}>Select a file from the left panel to view its diff</p>}
        </div>
      )}
    </div>
  );
}

const smallButton: CSSProperties = {
  fontSize: 11,
  padding: '3px 10px',
  borderRadius: 6,
  border: `1px solid ${theme.border}`,
  background: 'transparent',
  color: theme.textMuted,
  cursor: 'pointer',
};

const emptyStyle: CSSProperties = { textAlign: 'center', color: theme.textDim, marginTop: 40 };

const markDotColor = (status: string) =>
  status === 'viewed' ? theme.success : status === 'flagged' ? theme.error : theme.textDim;

/** The rail's file list while the Diff tab shows: one row per file mark, in mark order. */
export function DiffFileList({
  fileMarks,
  riskOf,
  selectedFile,
  onSelectFile,
}: {
  fileMarks: FileReviewMark[];
  riskOf: (path: string) => string | undefined;
  selectedFile: string | null;
  onSelectFile: (path: string) => void;
}) {
  return (
    <div style={{ overflowY: 'auto', flex: 1, minHeight: 0, padding: '8px 0' }}>
      <div style={{ fontSize: 10, letterSpacing: '0.08em', color: theme.textDim, padding: '0 14px 6px' }}>FILES</div>
      {fileMarks.map((mark) => {
        const risk = riskOf(mark.path);
        return (
          <button
            key={mark.path}
            type="button"
            data-testid="diff-file-row"
            data-path={mark.path}
            data-status={mark.status}
            onClick={() => onSelectFile(mark.path)}
            style={{
              width: '100%',
              display: 'flex',
              alignItems: 'center',
              gap: 6,
              padding: '4px 14px',
              border: 'none',
              cursor: 'pointer',
              fontFamily: theme.fontMono,
              fontSize: 11,
              color: theme.textMuted,
              textAlign: 'left',
              background: mark.path === selectedFile ? theme.surfaceHover : 'transparent',
            }}
          >
            <span
              style={{ width: 8, height: 8, flexShrink: 0, borderRadius: '50%', background: markDotColor(mark.status), opacity: mark.status === 'not_viewed' ? 0.3 : 1 }}
            />
            {risk && <span style={{ width: 4, height: 4, flexShrink: 0, borderRadius: '50%', background: risk }} />}
            <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>{mark.path.split('/').pop()}</span>
          </button>
        );
      })}
    </div>
  );
}
