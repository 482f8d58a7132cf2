// The small display pieces of the sessions view: status badge, cloud model badge, the LIVE mark,
// the branch chip, the action buttons' look and the card of one transcript message with its fold
// and its code boxes.
import { type CSSProperties, useState } from 'react';
import { adapterColor, adapterDisplayName } from '../../shell/displayHelpers';
import { theme } from '../../shell/theme';
import { formatClockTime, shownContent, splitCodeBlocks } from './sessionFormat';

const statusColors: Readonly<Record<string, string>> = {
  completed: theme.success,
  running: theme.running,
  imported: theme.gemini,
  failed: theme.error,
  active: theme.warn,
  interrupted: theme.warn,
};

export function SessionStatusBadge({ status }: { status: string }) {
  const color = Object.hasOwn(statusColors, status) ? statusColors[status] : undefined;
  return (
    <span
      data-testid="session-status-badge"
      style={{
        fontSize: 9,
        fontWeight: 700,
        fontFamily: theme.fontMono,
        padding: '1px 5px',
        borderRadius: 3,
        color: color ?? theme.textMuted,
        background: color ? `${color}18` : theme.border,
      }}
    >
      {status.toUpperCase()}
    </span>
  );
}

export function CloudModelBadge({ adapter, cloudModel }: { adapter: string; cloudModel?: string | null }) {
  if (!cloudModel) return null;
  const color = adapterColor(adapter);
  return (
    <span
      data-testid="cloud-model-badge"
      style={{ display: 'inline-flex', alignItems: 'center', gap: 4, fontSize: 9, fontFamily: theme.fontMono, padding: '1px 5px', borderRadius: 3, color, background: `${color}15` }}
    >
      <span style={{ width: 5, height: 5, borderRadius: '50%', background: color }} />
      {adapterDisplayName(adapter)}
    </span>
  );
}

const liveKeyframes = '@keyframes pulse-live { 0%, 100% { opacity: 1; } 50% { opacity: 0.3; } }';

export function LiveBadge() {
  return (
    <span data-testid="live-badge" style={{ display: 'inline-flex', alignItems: 'center', gap: 4 }}>
      <style>{liveKeyframes}</style>
      <span style={{ width: 6, height: 6, borderRadius: '50%', background: theme.success, animation: 'pulse-live 1.5s ease-in-out infinite' }} />
      <span style={{ fontSize: 9, fontWeight: 700, fontFamily: theme.fontMono, color: theme.success }}>LIVE</span>
    </span>
  );
}

/** One message of a transcript as the view reads it. */
export function GitBranchChip({ branch }: { branch: string }) {
  return <span style={{ fontSize: 9, fontFamily: theme.fontMono, padding: '1px 5px', borderRadius: 3, color: theme.textMuted, background: theme.border }}>{branch}</span>;
}

export function actionButton(kind: 'outline' | 'accent', busy: boolean): CSSProperties {
  return {
    fontSize: 11,
    padding: '3px 10px',
    borderRadius: 4,
    cursor: busy ? 'default' : 'pointer',
    opacity: busy ? 0.6 : 1,
    fontWeight: 600,
    ...(kind === 'accent'
      ? { background: theme.accent, color: '#000', border: `1px solid ${theme.accent}` }
      : { background: 'transparent', color: theme.text, border: `1px solid ${theme.borderHover}` }),
  };
}

export interface TranscriptMessage {
  role: string;
  content?: string;
  timestamp?: string;
  ts?: string;
  toolName?: string;
  toolUse?: { name?: string };
}

type MessageKind = 'user' | 'agent' | 'note' | 'other';

const roleLooks: Readonly<Record<string, { label: string; kind: MessageKind }>> = {
  user: { label: 'You', kind: 'user' },
  hitl: { label: 'You', kind: 'user' },
  agent: { label: 'Agent', kind: 'agent' },
  assistant: { label: 'Agent', kind: 'agent' },
  system: { label: 'System', kind: 'note' },
  tool: { label: 'Tool', kind: 'note' },
  kestrune: { label: 'Kestrune', kind: 'note' },
};

const kindLooks: Readonly<Record<MessageKind, { label: string; background: string; border: string; margin: CSSProperties; font: string }>> = {
  user: { label: theme.accent, background: theme.bgSubtle, border: theme.borderHover, margin: { marginLeft: 48 }, font: theme.fontSans },
  agent: { label: theme.claude, background: theme.surface, border: theme.border, margin: {}, font: theme.fontSans },
  note: { label: theme.textDim, background: theme.bg, border: theme.border, margin: { marginRight: 48 }, font: theme.fontMono },
  other: { label: theme.claude, background: theme.surface, border: theme.border, margin: { marginRight: 48 }, font: theme.fontSans },
};

export function roleLook(role: string): { label: string; kind: MessageKind } {
  return (Object.hasOwn(roleLooks, role) ? roleLooks[role] : undefined) ?? { label: role, kind: 'other' };
}

function MessageBody({ text, fenced }: { text: string; fenced: boolean }) {
  if (!fenced) return <>{text}</>;
  return (
    <>
      {splitCodeBlocks(text).map((part, index) =>
        part.kind === 'text' ? (
          <span key={index}>{part.text}</span>
        ) : (
          <div
            key={index}
            data-testid="transcript-code-block"
            style={{ background: theme.bg, border: `1px solid ${theme.border}`, borderRadius: 4, padding: 8, margin: '6px 0', fontFamily: theme.fontMono, fontSize: 12, whiteSpace: 'pre', overflowX: 'auto', wordBreak: 'normal' }}
          >
            {part.language !== '' && (
              <div style={{ fontSize: 9, color: theme.textDim, textTransform: 'uppercase', marginBottom: 4 }}>{part.language}</div>
            )}
            {part.code}
          </div>
        ),
      )}
    </>
  );
}

export function TranscriptMessageCard({ msg }: { msg: TranscriptMessage }) {
  const [unfolded, setUnfolded] = useState(false);
  const look = roleLook(msg.role);
  const kind = kindLooks[look.kind];
  const content = msg.content ?? '';
  const time = msg.timestamp ?? msg.ts;
  const tool = msg.toolName ?? msg.toolUse?.name;
  const shown = shownContent(content, unfolded);
  const folds = content.length > 800;
  return (
    <div
      data-testid="transcript-message"
      data-role={msg.role}
      style={{ background: kind.background, border: `1px solid ${kind.border}`, borderRadius: 6, padding: '8px 10px', ...kind.margin }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginBottom: 4 }}>
        <span style={{ fontSize: 10, fontWeight: 700, textTransform: 'uppercase', fontFamily: theme.fontMono, color: kind.label }}>{look.label}</span>
        {time && <span style={{ fontSize: 10, color: theme.textDim, fontFamily: theme.fontMono }}>{formatClockTime(time)}</span>}
        {tool && <span style={{ fontSize: 9, fontFamily: theme.fontMono, padding: '1px 5px', borderRadius: 3, color: theme.codex, background: `${theme.codex}18` }}>{tool}</span>}
      </div>
      <div data-testid="transcript-message-body" style={{ fontSize: 13, color: theme.text, whiteSpace: 'pre-wrap', overflowWrap: 'anywhere', fontFamily: kind.font }}>
        <MessageBody text={shown.text} fenced={content.includes('```')} />
        {shown.hidden > 0 && '...'}
      </div>
      {folds && (
        <button
          type="button"
          onClick={() => setUnfolded(!unfolded)}
          style={{ marginTop: 4, background: 'none', border: 'none', padding: 0, cursor: 'pointer', fontSize: 11, color: theme.accent, fontFamily: theme.fontMono }}
        >
          {unfolded ? 'Show less' : `Show ${content.length - 800} more characters`}
        </button>
      )}
    </div>
  );
}
