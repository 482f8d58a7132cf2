// The active project's security: the gate the sidecar reports, findings by severity with their
// remediation, the findings that concern credentials, the scan history, and the runtime and trust
// panels. Loads when it opens, when the project changes, and after each dismissal or revocation.
import { useCallback, useEffect, useRef, useState } from 'react';
import { apiFetch } from '../../../shell/apiFetch';
import { pathSegment } from '../../../shell/apiPath';
import { readSecuritySummary, type SecurityTask } from '../../../shell/records/pipelineRecords';
import { theme } from '../../../shell/theme';
import { useUIStore } from '../../../shell/uiStore';
import { ListEmptyState } from '../recordListParts';
import { RuntimeProtectionPanel } from './RuntimeProtectionPanel';
import { TrustPanel } from './TrustPanel';
import { Badge, Dot, quietText, rowStyle, SecurityCountCard, sectionHeading, smallButton } from './securityParts';
import {
  bannerLabel,
  bannerText,
  findingCountText,
  isSecretFinding,
  okJson,
  readFindings,
  readHistory,
  scanTime,
  type SecurityFinding,
  type SecurityScan,
  severityColor,
  shortenedMatch,
  statusColor,
  type SummaryState,
} from './securityRecords';

export const summaryTimeoutMs = 8000;
const dismissalReason = 'Dismissed from Security view';

type Tab = 'findings' | 'secrets' | 'history' | 'runtime' | 'trust';
const tabs: Tab[] = ['findings', 'secrets', 'history', 'runtime', 'trust'];

function SecurityTaskRow({ task }: { task: SecurityTask }) {
  const color = statusColor(task.securityStatus);
  return (
    <div data-testid="security-task-row" style={rowStyle}>
      <Dot color={color} />
      <span style={{ flex: 1, fontSize: 13, color: theme.text }}>{task.taskTitle}</span>
      <span style={{ fontSize: 11, fontWeight: 600, color, textTransform: 'uppercase' }}>{task.securityStatus}</span>
      <span style={{ fontSize: 11, color: theme.textMuted }}>{findingCountText(task.findingCount)}</span>
      {task.autoBlock && <Badge text="AUTO_BLOCK" color={theme.error} />}
    </div>
  );
}

function SecurityFindingRow({
  finding,
  open,
  onToggle,
  onDismiss,
  onRevoke,
}: {
  finding: SecurityFinding;
  open: boolean;
  onToggle: () => void;
  onDismiss: () => void;
  onRevoke: () => void;
}) {
  const color = severityColor(finding.severity);
  return (
    <div
      data-testid="security-finding-row"
      style={{ ...rowStyle, flexDirection: 'column', alignItems: 'stretch', opacity: finding.acknowledged ? 0.5 : 1, cursor: 'pointer' }}
      onClick={onToggle}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 10 }}>
        <Dot color={color} />
        <div style={{ flex: 1, minWidth: 0 }}>
          <div style={{ fontSize: 13, color: theme.text }}>{finding.description}</div>
          <div style={{ display: 'flex', alignItems: 'center', gap: 8, marginTop: 3, fontSize: 11, color: theme.textMuted }}>
            <span>{finding.taskTitle}</span>
            {finding.autoBlock && <Badge text="AUTO_BLOCK" color={theme.error} />}
            {finding.acknowledged && finding.acknowledgmentReason && <span>-- {finding.acknowledgmentReason}</span>}
          </div>
        </div>
        <span style={{ fontSize: 11, fontWeight: 600, color, textTransform: 'uppercase' }}>{finding.severity}</span>
        <button
          type="button"
          style={smallButton()}
          onClick={(event) => {
            event.stopPropagation();
            if (finding.acknowledged) onRevoke();
            else onDismiss();
          }}
        >
          {finding.acknowledged ? 'Revoke' : 'Dismiss'}
        </button>
      </div>
      {open && finding.remediation && (
        <div data-testid="finding-remediation" style={{ marginTop: 10, padding: 10, background: theme.bgSubtle, borderRadius: 6 }}>
          <div style={{ fontSize: 11, fontWeight: 600, color: theme.text, marginBottom: 4 }}>Remediation</div>
          <div style={{ fontSize: 12, color: theme.textMuted }}>{finding.remediation}</div>
          {finding.match !== undefined && (
            <div
              data-testid="finding-match"
              style={{
                marginTop: 8,
                padding: '6px 8px',
                fontFamily: theme.fontMono,
                fontSize: 11,
                color: theme.text,
                background: theme.bg,
                border: `1px solid ${theme.border}`,
                borderRadius: 4,
                wordBreak: 'break-all',
              }}
            >
              {shortenedMatch(finding.match)}
            </div>
          )}
        </div>
      )}
    </div>
  );
}

function ScanHistoryRow({ scan }: { scan: SecurityScan }) {
  const color = statusColor(scan.securityStatus);
  return (
    <div data-testid="scan-history-row" style={rowStyle}>
      <Dot color={color} />
      <span style={{ fontSize: 11, fontWeight: 600, color, textTransform: 'uppercase', minWidth: 40 }}>{scan.securityStatus}</span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 13, color: theme.text }}>{scan.taskTitle}</div>
        <div style={{ fontSize: 11, color: theme.textMuted, marginTop: 3 }}>
          {scanTime(scan.runAt)}
          {scan.autoBlockReason && <span style={{ color: theme.error }}> {scan.autoBlockReason}</span>}
        </div>
      </div>
      <span style={{ fontSize: 11, color: theme.textMuted }}>{findingCountText(scan.findingCount)}</span>
      {scan.autoBlock && <Badge text="BLOCKED" color={theme.error} />}
    </div>
  );
}

function tabLabel(tab: Tab, findings: number, secrets: number, scans: number): string {
  if (tab === 'findings') return `Findings (${findings})`;
  if (tab === 'secrets') return `Secrets (${secrets})`;
  if (tab === 'history') return `History (${scans})`;
  return tab === 'runtime' ? 'Runtime' : 'Trust';
}

export default function Security() {
  const projectId = useUIStore((state) => state.activeProjectId);
  const [summary, setSummary] = useState<SummaryState>({ kind: 'none' });
  const [findings, setFindings] = useState<SecurityFinding[]>([]);
  const [history, setHistory] = useState<SecurityScan[]>([]);
  const [tab, setTab] = useState<Tab>('findings');
  const [loading, setLoading] = useState(true);
  const [expanded, setExpanded] = useState<number | null>(null);
  // Answers for a project that is no longer active are dropped.
  const currentProject = useRef(projectId);
  currentProject.current = projectId;

  const load = useCallback((project: string | null) => {
    if (!project) {
      setSummary({ kind: 'none' });
      setLoading(false);
      return;
    }
    setLoading(true);
    const query = new URLSearchParams({ projectId: project }).toString();
    const stillCurrent = () => currentProject.current === project;
    const abort = new AbortController();
    const timer = setTimeout(() => abort.abort(), summaryTimeoutMs);
    void okJson(apiFetch(`/api/security/summary?${query}`, { signal: abort.signal })).then((body) => {
      clearTimeout(timer);
      if (!stillCurrent()) return;
      const read = readSecuritySummary(body);
      // A summary that failed, was refused or timed out is not a pass.
      setSummary(read ? { kind: 'held', summary: read } : { kind: 'failed' });
      setLoading(false);
    });
    void okJson(apiFetch(`/api/security/findings?${query}`)).then((body) => {
      if (body !== undefined && stillCurrent()) setFindings(readFindings(body));
    });
    void okJson(apiFetch(`/api/security/history?${query}`)).then((body) => {
      if (body !== undefined && stillCurrent()) setHistory(readHistory(body));
    });
  }, []);

  useEffect(() => {
    setFindings([]);
    setHistory([]);
    setSummary({ kind: 'none' });
    load(projectId);
  }, [projectId, load]);

  const act = async (request: () => Promise<Response>) => {
    try {
      await request();
    } catch {
      return; // no answer: nothing changed
    }
    load(currentProject.current);
  };

  const dismiss = (finding: SecurityFinding) =>
    void act(() =>
      apiFetch('/api/security/acknowledge', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ verifyResultId: finding.verifyResultId, findingHash: finding.hash, reason: dismissalReason }),
      }),
    );
  const revoke = (finding: SecurityFinding) => {
    const id = finding.acknowledgmentId;
    if (!id) return;
    void act(() => apiFetch(`/api/security/acknowledge/${pathSegment(id)}`, { method: 'DELETE' }));
  };

  if (!projectId) {
    return (
      <div style={{ padding: 32, fontFamily: theme.fontSans }}>
        <ListEmptyState
          testId="security-empty"
          mark="Sc"
          title="No project selected"
          hint="Add a project in Settings or select one from the Dashboard to view security findings."
        />
      </div>
    );
  }

  const secrets = findings.filter(isSecretFinding);
  const shown = tab === 'secrets' ? secrets : findings;
  const held = summary.kind === 'held' ? summary.summary : null;
  const gateColor = held ? statusColor(held.gate) : summary.kind === 'failed' ? theme.textMuted : theme.textDim;
  const counts = held
    ? ([
        ['Critical', held.critical, 'critical'],
        ['High', held.high, 'high'],
        ['Medium', held.medium, 'medium'],
        ['Low', held.low, 'low'],
      ] as const)
    : [];

  let content;
  if (loading) content = <div style={quietText}>Loading...</div>;
  else if (tab === 'trust') content = <TrustPanel projectId={projectId} />;
  else if (tab === 'runtime') content = <RuntimeProtectionPanel projectId={projectId} />;
  else if (tab === 'history')
    content = history.length === 0 ? (
      <div style={quietText}>No scan history available.</div>
    ) : (
      history.map((scan) => <ScanHistoryRow key={scan.verifyResultId} scan={scan} />)
    );
  else if (shown.length === 0)
    content = <div style={quietText}>{tab === 'secrets' ? 'No secret findings detected.' : 'No security findings.'}</div>;
  else
    content = shown.map((finding, index) => (
      <SecurityFindingRow
        key={`${finding.verifyResultId}:${finding.hash}:${index}`}
        finding={finding}
        open={expanded === index}
        onToggle={() => setExpanded((open) => (open === index ? null : index))}
        onDismiss={() => dismiss(finding)}
        onRevoke={() => revoke(finding)}
      />
    ));

  return (
    <div data-testid="security-view" style={{ padding: 32, fontFamily: theme.fontSans, color: theme.text, maxWidth: 1100 }}>
      <h1 style={{ margin: '0 0 20px', fontSize: 24, fontWeight: 600 }}>Security</h1>
      <div
        data-testid="security-gate-banner"
        style={{
          display: 'flex',
          alignItems: 'center',
          gap: 14,
          padding: '14px 18px',
          background: theme.surface,
          border: `1px solid ${theme.border}`,
          borderRadius: 8,
          marginBottom: 16,
        }}
      >
        <span
          style={{ width: 16, height: 16, borderRadius: '50%', background: gateColor, boxShadow: `0 0 10px ${gateColor}88`, flexShrink: 0 }}
        />
        <div>
          <div data-testid="security-gate-label" style={{ fontSize: 15, fontWeight: 600, color: gateColor }}>
            Security Gate: {bannerLabel(summary, loading)}
          </div>
          <div data-testid="security-gate-text" style={{ fontSize: 12, color: theme.textMuted, marginTop: 3 }}>
            {bannerText(summary, loading)}
          </div>
        </div>
      </div>
      {counts.length > 0 && (
        <div style={{ display: 'flex', gap: 12, marginBottom: 16 }}>
          {counts.map(([label, value, severity]) => (
            <SecurityCountCard key={label} label={label} value={value} color={severityColor(severity)} />
          ))}
        </div>
      )}
      {tab === 'findings' && held && held.tasks.length > 0 && (
        <>
          <div style={sectionHeading}>Tasks</div>
          {held.tasks.map((task) => (
            <SecurityTaskRow key={task.taskId} task={task} />
          ))}
        </>
      )}
      <div role="tablist" style={{ display: 'flex', gap: 4, borderBottom: `1px solid ${theme.border}`, margin: '18px 0 12px' }}>
        {tabs.map((id) => (
          <button
            key={id}
            type="button"
            role="tab"
            aria-selected={tab === id}
            data-testid={`security-tab-${id}`}
            onClick={() => {
              setTab(id);
              setExpanded(null);
            }}
            style={{
              background: 'none',
              border: 'none',
              borderBottom: `2px solid ${tab === id ? theme.accent : 'transparent'}`,
              color: tab === id ? theme.text : theme.textMuted,
              fontWeight: tab === id ? 600 : 400,
              fontSize: 13,
              padding: '8px 14px',
              cursor: 'pointer',
            }}
          >
            {tabLabel(id, findings.length, secrets.length, history.length)}
          </button>
        ))}
      </div>
      <div data-testid="security-tab-content">{content}</div>
    </div>
  );
}
