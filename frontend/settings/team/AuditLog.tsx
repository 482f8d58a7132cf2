import { type CSSProperties, useCallback, useEffect, useRef, useState } from 'react';
import { apiFetch } from '../../shell/apiFetch';
import { theme } from '../../shell/theme';
import { type AuditEntry, auditActor, auditQuery, auditResource, showingLine } from './teamModel';
import { teamHeadingStyle } from './teamStyles';

const styles = {
  block: { marginTop: 24 },
  header: { display: 'flex', alignItems: 'center', justifyContent: 'space-between', marginBottom: 8 },
  filters: { display: 'flex', gap: 8, marginBottom: 8 },
  filter: {
    flex: 1,
    minWidth: 0,
    boxSizing: 'border-box',
    padding: '5px 8px',
    background: theme.bg,
    color: theme.text,
    border: `1px solid ${theme.border}`,
    borderRadius: 4,
    fontSize: 11,
    fontFamily: 'inherit',
    outline: 'none',
  },
  line: { fontSize: 11, color: theme.textDim, padding: '8px 0' },
  list: { maxHeight: 300, overflowY: 'auto' },
  row: { display: 'flex', alignItems: 'center', gap: 8, padding: '5px 0', borderBottom: `1px solid ${theme.border}`, fontSize: 11 },
  time: { width: 130, flexShrink: 0, fontFamily: theme.fontMono, fontSize: 10, color: theme.textDim },
  actor: { width: 60, flexShrink: 0, color: theme.textMuted, overflow: 'hidden' },
  action: { flex: 1, fontFamily: theme.fontMono, fontWeight: 500, color: theme.text },
  resource: { color: theme.textDim },
  showing: { marginTop: 6, fontSize: 10, color: theme.textDim, textAlign: 'center' },
} satisfies Record<string, CSSProperties>;

const timeFormat: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', hour: '2-digit', minute: '2-digit' };

/** The organisation's audit trail, filtered by actor and action, and its CSV export. */
export function AuditLog() {
  const [entries, setEntries] = useState<AuditEntry[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(false);
  const [filterActor, setFilterActor] = useState('');
  const [filterAction, setFilterAction] = useState('');
  const [exporting, setExporting] = useState(false);
  // Quick typing overlaps loads; only the answer to the latest one is applied.
  const latestLoad = useRef(0);

  const loadAuditLog = useCallback(async (actor: string, action: string) => {
    const load = ++latestLoad.current;
    setLoading(true);
    try {
      const response = await apiFetch(`/api/pro/org/audit-log?${auditQuery(actor, action)}`);
      if (response.ok) {
        const body = (await response.json()) as { entries?: AuditEntry[]; total?: number };
        if (load !== latestLoad.current) return;
        setEntries(body.entries ?? []);
        setTotal(body.total ?? 0);
      }
    } catch {
      // The list keeps the entries of the last load.
    }
    if (load === latestLoad.current) setLoading(false);
  }, []);

  useEffect(() => {
    void loadAuditLog(filterActor, filterAction);
  }, [filterActor, filterAction, loadAuditLog]);

  const exportAuditCsv = async () => {
    setExporting(true);
    try {
      const response = await apiFetch('/api/pro/org/audit-log/export?format=csv');
      if (response.ok) {
        const url = URL.createObjectURL(await response.blob());
        const link = document.createElement('a');
        link.href = url;
        link.download = 'audit-log.csv';
        document.body.appendChild(link);
        link.click();
        link.remove();
        URL.revokeObjectURL(url);
      }
    } catch {
      // Nothing is saved.
    }
    setExporting(false);
  };

  const showing = showingLine(entries.length, total);
  return (
    <div style={styles.block}>
      <div style={styles.header}>
        <h4 style={{ ...teamHeadingStyle, margin: 0 }}>Audit Log</h4>
        <button
          type="button"
          data-testid="export-audit-btn"
          disabled={exporting}
          onClick={() => void exportAuditCsv()}
          style={{
            background: 'transparent',
            border: `1px solid ${theme.border}`,
            borderRadius: 4,
            color: theme.textMuted,
            fontSize: 10,
            padding: '3px 8px',
            cursor: exporting ? 'default' : 'pointer',
            opacity: exporting ? 0.5 : 1,
          }}
        >
          {exporting ? 'Exporting...' : 'Export CSV'}
        </button>
      </div>
      <div style={styles.filters}>
        <input
          placeholder="Filter by actor..."
          value={filterActor}
          onChange={(event) => setFilterActor(event.target.value)}
          style={styles.filter}
        />
        <input
          placeholder="Filter by action..."
          value={filterAction}
          onChange={(event) => setFilterAction(event.target.value)}
          style={styles.filter}
        />
      </div>
      {loading ? (
        <div style={styles.line}>Loading...</div>
      ) : entries.length === 0 ? (
        <div style={styles.line}>No audit entries found</div>
      ) : (
        <div style={styles.list} data-testid="audit-list">
          {entries.map((entry) => (
            <div key={entry.id} style={styles.row} data-testid="audit-row">
              <span style={styles.time}>{new Date(entry.created_at).toLocaleString(undefined, timeFormat)}</span>
              <span style={styles.actor}>{auditActor(entry)}</span>
              <span style={styles.action}>{entry.action}</span>
              <span style={styles.resource}>{auditResource(entry)}</span>
            </div>
          ))}
        </div>
      )}
      {showing && <div style={styles.showing}>{showing}</div>}
    </div>
  );
}
