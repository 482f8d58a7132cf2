// One row of the project file tree, with its children below it while it is expanded.
import { type CSSProperties, type MouseEvent, useState } from 'react';
import { leftToRight, theme } from '../../shell/theme';
import { FileIcon } from './FileIcon';
import { type FileTreeEntry, sizeText } from './fileTree';

export interface FileTreeNodeProps {
  node: FileTreeEntry;
  depth: number;
  onSelect: (entry: FileTreeEntry) => void;
  selectedPath: string | null;
  onContextMenu?: (event: MouseEvent, entry: FileTreeEntry) => void;
  multiSelected?: ReadonlySet<string>;
  onMultiSelect?: (path: string, event: MouseEvent) => void;
  renamingPath?: string | null;
  renameValue?: string;
  onRenameStart?: (path: string, name: string) => void;
  onRenameChange?: (value: string) => void;
  onRenameCommit?: () => void;
  onRenameCancel?: () => void;
  onCopyPath?: (path: string) => void;
}

const styles = {
  row: {
    display: 'flex',
    alignItems: 'center',
    gap: 6,
    height: 24,
    paddingRight: 8,
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 12,
    cursor: 'pointer',
    userSelect: 'none',
    borderLeft: '2px solid transparent',
    transition: 'background 0.1s',
    // Rows out of sight skip layout and paint: a tree may hold thousands of them.
    contentVisibility: 'auto',
    containIntrinsicSize: 'auto 24px',
  },
  name: { flex: 1, minWidth: 0, overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' },
  size: { fontSize: 10, color: theme.textDim, flexShrink: 0 },
  hoverButton: {
    display: 'inline-flex',
    padding: 2,
    border: 'none',
    background: 'transparent',
    color: theme.textMuted,
    cursor: 'pointer',
  },
  renameField: {
    flex: 1,
    minWidth: 0,
    padding: '1px 4px',
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 12,
    color: theme.text,
    background: theme.bg,
    border: `1px solid ${theme.accent}`,
    borderRadius: 3,
    outline: 'none',
  },
} satisfies Record<string, CSSProperties>;

function Chevron({ open }: { open: boolean }) {
  return (
    <svg
      width="10"
      height="10"
      viewBox="0 0 10 10"
      aria-hidden="true"
      style={{ flexShrink: 0, transform: open ? 'rotate(90deg)' : 'none', transition: 'transform 0.15s' }}
    >
      <path d="M3.5 2l3 3-3 3" stroke={theme.textMuted} fill="none" strokeWidth="1.2" />
    </svg>
  );
}

function rowBackground(selected: boolean, multi: boolean, hovered: boolean): CSSProperties {
  if (multi) return { background: `${theme.accent}15`, borderLeft: `2px solid ${theme.accent}` };
  if (selected) return { background: `${theme.accent}08`, borderLeft: `2px solid ${theme.accent}` };
  return { background: hovered ? 'rgba(255,255,255,0.03)' : 'transparent' };
}

export function FileTreeNode(props: FileTreeNodeProps) {
  const { node, depth, onSelect, selectedPath, multiSelected, renamingPath, renameValue } = props;
  const [expanded, setExpanded] = useState(depth === 0);
  const [hovered, setHovered] = useState(false);
  const isDir = node.type === 'directory';
  const renaming = renamingPath === node.path;
  const size = sizeText(node.size);

  const onClick = (event: MouseEvent) => {
    if (event.ctrlKey || event.metaKey) {
      props.onMultiSelect?.(node.path, event);
      return;
    }
    if (isDir) setExpanded((open) => !open);
    else onSelect(node);
  };
  const keep = (event: MouseEvent) => event.stopPropagation();

  return (
    <div>
      <div
        role="treeitem"
        aria-selected={selectedPath === node.path}
        aria-expanded={isDir ? expanded : undefined}
        style={{
          ...styles.row,
          paddingLeft: 8 + depth * 16,
          ...rowBackground(selectedPath === node.path, multiSelected?.has(node.path) ?? false, hovered),
        }}
        onMouseEnter={() => setHovered(true)}
        onMouseLeave={() => setHovered(false)}
        onClick={onClick}
        onDoubleClick={() => props.onRenameStart?.(node.path, node.name)}
        onContextMenu={(event) => {
          event.preventDefault();
          props.onContextMenu?.(event, node);
        }}
      >
        {isDir ? <Chevron open={expanded} /> : <span style={{ width: 10, flexShrink: 0 }} />}
        <FileIcon ext={node.extension} isDir={isDir} />
        {renaming ? (
          <input
            autoFocus
            aria-label="New name"
            style={styles.renameField}
            value={renameValue ?? ''}
            onClick={keep}
            onDoubleClick={keep}
            onChange={(event) => props.onRenameChange?.(event.target.value)}
            onKeyDown={(event) => {
              if (event.key === 'Enter') {
                event.preventDefault();
                props.onRenameCommit?.();
              } else if (event.key === 'Escape') {
                event.preventDefault();
                props.onRenameCancel?.();
              }
            }}
            onBlur={() => props.onRenameCancel?.()}
          />
        ) : (
          <span style={{ ...styles.name, color: isDir ? theme.text : theme.textMuted }}>{node.name}</span>
        )}
        {!isDir && hovered && !renaming ? (
          <>
            <button
              type="button"
              title="Copy path"
              aria-label="Copy path"
              style={styles.hoverButton}
              onClick={(event) => {
                keep(event);
                props.onCopyPath?.(node.path);
              }}
            >
              <svg width="11" height="11" viewBox="0 0 12 12" aria-hidden="true">
                <rect x="4" y="4" width="6.5" height="6.5" rx="1" stroke="currentColor" fill="none" />
                <path
                  d="M8 2.5V2a.5.5 0 0 0-.5-.5h-5A.5.5 0 0 0 2 2v5.5a.5.5 0 0 0 .5.5H3"
                  stroke="currentColor"
                  fill="none"
                />
              </svg>
            </button>
            <button
              type="button"
              title="Open file"
              aria-label="Open file"
              style={styles.hoverButton}
              onClick={(event) => {
                keep(event);
                onSelect(node);
              }}
            >
              <svg width="11" height="11" viewBox="0 0 12 12" aria-hidden="true">
                <path d="M5 2H2v8h8V7M7 2h3v3M10 2L5.5 6.5" stroke="currentColor" fill="none" />
              </svg>
            </button>
          </>
        ) : size !== null && !renaming ? (
          <span style={styles.size}>{size}</span>
        ) : null}
      </div>
      {isDir && expanded && node.children
        ? node.children.map((child) => <FileTreeNode key={child.path} {...props} node={child} depth={depth + 1} />)
        : null}
    </div>
  );
}
