import { theme } from '../../shell/theme';

/** The editor's background, also behind this placeholder while the engine loads. */
export const editorBackground = '#0f0f11';

/** What an editor's place shows until the engine is ready, and keeps when it cannot be loaded. */
export function EditorPlaceholder() {
  return (
    <div
      style={{
        width: '100%',
        height: '100%',
        minHeight: 0,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: editorBackground,
        color: theme.textDim,
        fontFamily: theme.fontMono,
        fontSize: 12,
      }}
    >
      Loading editor...
    </div>
  );
}
