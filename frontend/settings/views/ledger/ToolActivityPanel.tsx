// The "Activity & Permissions" tab: the two permission switches, the tool-call and audit totals,
// calls by agent, and the most recent calls and audit entries, as the sidecar sends them.
import type { CSSProperties } from 'react';
import { adapterColor } from '../../../shell/displayHelpers';
import { theme } from '../../../shell/theme';
import { LedgerStatCard, ledgerEmptyText, ledgerHeading } from './LedgerPieces';

export interface ToolCallEntry {
  id: string;
  adapter?: string | null;
  tool_name: string;
  target_path?: string | null;
  args_summary?: string | null;
  scope_status: string;
  destructive_match?: boolean | string | null;
  status: string;
}

export interface AuditEventEntry {
  id: string;
  ts: string;
  event_type: string;
  actor: string;
  entity_type: string;
  entity_id: string;
  detail?: string | null;
}

export interface ToolActivity {
  totals?: { toolCalls?: number; errors?: number; outOfScope?: number; destructive?: number; auditEvents?: number };
  byAdapter?: Record<string, number>;
  recentToolCalls?: ToolCallEntry[];
  recentAudit?: AuditEventEntry[];
  settings?: { autopilot?: boolean; unsafeCliMode?: boolean };
}

function SwitchTile({ label, on, onText, color }: { label: string; on: boolean; onText: string; color: string }) {
  return (
    <div
      data-testid={`activity-switch-${label.toLowerCase().replace(/ /g, '-')}`}
      style={{
        flex: 1,
        padding: '10px 14px',
        borderRadius: 8,
        border: `1px solid ${on ? color : theme.border}`,
        background: on ? `${color}14` : theme.surface,
      }}
    >
      <div style={{ fontFamily: theme.fontMono, fontSize: 10, letterSpacing: 1, color: theme.textMuted }}>
        {label.toUpperCase()}
      </div>
      <div style={{ fontSize: 13, marginTop: 4, color: on ? color : theme.textMuted }}>{on ? onText : 'OFF'}</div>
    </div>
  );
}

const listBox: CSSProperties = { border: `1px solid ${theme.border}`, borderRadius: 6, overflow: 'hidden' };
const line: CSSProperties = {
  whiteSpace: 'nowrap',
  overflow: 'hidden',
  textOverflow: 'ellipsis',
};

function statusColor(status: string): string {
  if (status === 'success') return theme.success;
  if (status === 'error') return theme.error;
  return theme.textMuted;
}

export function ToolActivityPanel({ activity, loading }: { activity: ToolActivity | null; loading: boolean }) {
  if (!activity) {
    return (
      <div data-testid="observatory-activity-panel" style={ledgerEmptyText}>
        {loading ? 'Loading activity…' : 'No activity yet.'}
      </div>
    );
  }
  const totals = activity.totals ?? {};
  const byAdapter = Object.entries(activity.byAdapter ?? {});
  const calls = activity.recentToolCalls ?? [];
  const audit = activity.recentAudit ?? [];
  const count = (value: number | undefined) => String(value ?? 0);
  const above = (value: number | undefined, color: string) => ((value ?? 0) > 0 ? color : undefined);
  return (
    <div data-testid="observatory-activity-panel">
      <div style={{ display: 'flex', gap: 12, marginBottom: 16 }}>
        <SwitchTile
          label="Autopilot"
          on={activity.settings?.autopilot === true}
          onText="ON — notify tier auto-approved"
          color={theme.warn}
        />
        <SwitchTile
          label="Unsafe CLI Mode"
          on={activity.settings?.unsafeCliMode === true}
          onText="ON — permission prompts skipped"
          color={theme.error}
        />
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(5, 1fr)', gap: 12, marginBottom: 16 }}>
        <LedgerStatCard label="Tool calls" value={count(totals.toolCalls)} testId="activity-tool-calls" />
        <LedgerStatCard
          label="Errors"
          value={count(totals.errors)}
          accent={above(totals.errors, theme.warn)}
          testId="activity-errors"
        />
        <LedgerStatCard
          label="Out of scope"
          value={count(totals.outOfScope)}
          accent={above(totals.outOfScope, theme.warn)}
          testId="activity-out-of-scope"
        />
        <LedgerStatCard
          label="Destructive"
          value={count(totals.destructive)}
          accent={above(totals.destructive, theme.error)}
          testId="activity-destructive"
        />
        <LedgerStatCard label="Audit events" value={count(totals.auditEvents)} testId="activity-audit-events" />
      </div>

      {byAdapter.length > 0 && (
        <div data-testid="activity-by-adapter">
          <div style={ledgerHeading}>By adapter</div>
          {byAdapter.map(([adapter, calls]) => (
            <div key={adapter} style={{ display: 'flex', justifyContent: 'space-between', fontSize: 12, padding: '2px 0' }}>
              <span style={{ color: adapterColor(adapter) }}>{adapter}</span>
              <span style={{ fontFamily: theme.fontMono, color: theme.textMuted }}>{calls}</span>
            </div>
          ))}
        </div>
      )}

      <div style={ledgerHeading}>Recent tool calls</div>
      <div style={listBox}>
        {calls.length === 0 ? (
          <div style={{ ...ledgerEmptyText, padding: 10 }}>No tool calls yet.</div>
        ) : (
          calls.map((call) => {
            const destructive = call.destructive_match !== undefined && call.destructive_match !== null &&
              call.destructive_match !== '' && call.destructive_match !== false;
            return (
              <div
                key={call.id}
                data-testid="tool-call-row"
                style={{
                  display: 'grid',
                  gridTemplateColumns: '80px 80px 1fr 100px 60px',
                  gap: 8,
                  padding: '6px 10px',
                  fontFamily: theme.fontMono,
                  fontSize: 11,
                  borderTop: `1px solid ${theme.border}`,
                }}
              >
                <span style={{ ...line, color: adapterColor(call.adapter) }}>{call.adapter || '—'}</span>
                <span style={{ ...line, color: theme.text }}>{call.tool_name}</span>
                <span style={{ ...line, color: theme.textMuted }}>{call.target_path || call.args_summary || ''}</span>
                <span
                  style={{
                    ...line,
                    fontSize: 10,
                    color: call.scope_status === 'out_of_scope' ? theme.warn : theme.textDim,
                  }}
                >
                  {call.scope_status}
                  {destructive ? ' · destructive' : ''}
                </span>
                <span style={{ fontSize: 10, textAlign: 'right', color: statusColor(call.status) }}>{call.status}</span>
              </div>
            );
          })
        )}
      </div>

      <div style={ledgerHeading}>Audit log</div>
      <div style={listBox}>
        {audit.length === 0 ? (
          <div style={{ ...ledgerEmptyText, padding: 10 }}>No audit entries yet.</div>
        ) : (
          audit.map((entry) => (
            <div
              key={entry.id}
              data-testid="audit-row"
              style={{
                display: 'grid',
                gridTemplateColumns: '140px 140px 120px 1fr',
                gap: 8,
                padding: '6px 10px',
                fontFamily: theme.fontMono,
                fontSize: 11,
                borderTop: `1px solid ${theme.border}`,
              }}
            >
              <span style={{ ...line, color: theme.textDim }}>{new Date(entry.ts).toLocaleString()}</span>
              <span style={{ ...line, color: theme.text }}>{entry.event_type}</span>
              <span style={{ ...line, color: theme.textMuted }}>{entry.actor}</span>
              <span style={{ ...line, color: theme.textMuted }}>
                {entry.entity_type}:{entry.entity_id}
                {entry.detail ? ` — ${entry.detail}` : ''}
              </span>
            </div>
          ))
        )}
      </div>
    </div>
  );
}
