// The records of the security view and its runtime and trust panels as the sidecar answers them,
// read defensively, and the small rules the view draws them by.
import { asRecord, boolean, type JsonRecord, listOf, number, text } from '../../../shell/records/fields';
import type { SecuritySummary } from '../../../shell/records/pipelineRecords';
import { theme } from '../../../shell/theme';

export interface SecurityFinding {
  verifyResultId: string;
  hash: string;
  severity: string;
  description?: string;
  taskTitle: string;
  autoBlock: boolean;
  acknowledged: boolean;
  acknowledgmentId?: string;
  acknowledgmentReason?: string;
  remediation?: string;
  match?: string;
}

export interface SecurityScan {
  verifyResultId: string;
  taskTitle: string;
  runAt: string;
  securityStatus: string;
  findingCount: number;
  autoBlock: boolean;
  autoBlockReason?: string;
}

export interface EdrMetrics {
  totalEvents: number;
  anomalyCount: number;
  killCount: number;
}

export interface EdrAnomaly {
  id: string;
  description: string;
  createdAt: string;
  adapterId: string;
  category: string;
  severity: string;
  actionTaken: string;
}

export interface EdrKill {
  id: string;
  reason: string;
  killedAt: string;
  adapterId: string;
  killMethod: string;
  killSuccess: boolean;
  manual: boolean;
}

export interface TrustScore {
  id: string;
  adapterId: string;
  projectId: string;
  trustScore: number;
  quarantined: boolean;
}

export interface ConsequenceLogEntry {
  id: string;
  detail: string;
  createdAt: string;
  adapterId: string;
  actionTaken: string;
  severity: string;
}

const optionalText = (record: JsonRecord, key: string) => text(record, key);

export function readFindings(answer: unknown): SecurityFinding[] {
  return listOf(answer, 'findings', (entry) => {
    const finding = asRecord(entry);
    const verifyResultId = finding && text(finding, 'verifyResultId');
    const hash = finding && text(finding, 'hash');
    if (!finding || !verifyResultId || !hash) return null;
    return {
      verifyResultId,
      hash,
      severity: text(finding, 'severity', ''),
      description: optionalText(finding, 'description'),
      taskTitle: text(finding, 'taskTitle', ''),
      autoBlock: boolean(finding, 'autoBlock', false),
      acknowledged: boolean(finding, 'acknowledged', false),
      acknowledgmentId: optionalText(finding, 'acknowledgmentId'),
      acknowledgmentReason: optionalText(finding, 'acknowledgmentReason'),
      remediation: optionalText(finding, 'remediation'),
      match: optionalText(finding, 'match'),
    };
  });
}

export function readHistory(answer: unknown): SecurityScan[] {
  return listOf(answer, 'history', (entry) => {
    const scan = asRecord(entry);
    const verifyResultId = scan && text(scan, 'verifyResultId');
    if (!scan || !verifyResultId) return null;
    return {
      verifyResultId,
      taskTitle: text(scan, 'taskTitle', ''),
      runAt: text(scan, 'runAt', ''),
      securityStatus: text(scan, 'securityStatus', ''),
      findingCount: number(scan, 'findingCount', 0),
      autoBlock: boolean(scan, 'autoBlock', false),
      autoBlockReason: optionalText(scan, 'autoBlockReason'),
    };
  });
}

export function readMetrics(answer: unknown): EdrMetrics | null {
  const metrics = asRecord(asRecord(answer)?.metrics);
  if (!metrics) return null;
  return {
    totalEvents: number(metrics, 'totalEvents', 0),
    anomalyCount: number(metrics, 'anomalyCount', 0),
    killCount: number(metrics, 'killCount', 0),
  };
}

export function readAnomalies(answer: unknown): EdrAnomaly[] {
  return listOf(answer, 'anomalies', (entry) => {
    const anomaly = asRecord(entry);
    const id = anomaly && text(anomaly, 'id');
    if (!anomaly || !id) return null;
    return {
      id,
      description: text(anomaly, 'description', ''),
      createdAt: text(anomaly, 'createdAt', ''),
      adapterId: text(anomaly, 'adapterId', ''),
      category: text(anomaly, 'category', ''),
      severity: text(anomaly, 'severity', ''),
      actionTaken: text(anomaly, 'actionTaken', ''),
    };
  });
}

export function readKills(answer: unknown): EdrKill[] {
  return listOf(answer, 'kills', (entry) => {
    const kill = asRecord(entry);
    const id = kill && text(kill, 'id');
    if (!kill || !id) return null;
    return {
      id,
      reason: text(kill, 'reason', ''),
      killedAt: text(kill, 'killedAt', ''),
      adapterId: text(kill, 'adapterId', ''),
      killMethod: text(kill, 'killMethod', ''),
      killSuccess: boolean(kill, 'killSuccess', false),
      manual: boolean(kill, 'manual', false),
    };
  });
}

export function readTrust(answer: unknown): TrustScore[] {
  return listOf(answer, 'trust', (entry) => {
    const record = asRecord(entry);
    const id = record && text(record, 'id');
    const adapterId = record && text(record, 'adapterId');
    if (!record || !id || !adapterId) return null;
    return {
      id,
      adapterId,
      projectId: text(record, 'projectId', ''),
      trustScore: Math.min(1, Math.max(0, number(record, 'trustScore', 0))),
      quarantined: boolean(record, 'quarantined', false),
    };
  });
}

export function readLog(answer: unknown): ConsequenceLogEntry[] {
  return listOf(answer, 'logs', (entry) => {
    const record = asRecord(entry);
    const id = record && text(record, 'id');
    if (!record || !id) return null;
    return {
      id,
      detail: text(record, 'detail', ''),
      createdAt: text(record, 'createdAt', ''),
      adapterId: text(record, 'adapterId', ''),
      actionTaken: text(record, 'actionTaken', ''),
      severity: text(record, 'severity', ''),
    };
  });
}

export function statusColor(status: string): string {
  if (status === 'pass') return theme.success;
  if (status === 'warn') return theme.warn;
  return status === 'fail' ? theme.error : theme.textMuted;
}

export function gateLabel(gate: string): string {
  return ({ pass: 'Pass', warn: 'Warning', fail: 'Fail' } as Record<string, string>)[gate] ?? 'Unknown';
}

export function severityColor(severity: string): string {
  return (
    ({ critical: theme.error, high: '#FF6B35', medium: theme.warn, low: theme.textMuted } as Record<string, string>)[
      severity
    ] ?? theme.textMuted
  );
}

// The published fixed prefixes of the credential forms the secrets tab recognises: secret API keys
// of the form OpenAI and Anthropic share, GitHub classic, OAuth and fine-grained tokens, Slack
// bot, user, app and legacy tokens, and AWS access key ids.
const credentialPrefixes = ['sk-', 'ghp_', 'gho_', 'github_pat_', 'xoxb-', 'xoxp-', 'xoxa-', 'xapp-', 'xoxs-', 'AKIA'];
const secretWords = ['secret', 'key', 'token', 'pat'];

/** Critical findings that concern credentials: by a word of their description, or their match's form. */
export function isSecretFinding(finding: Pick<SecurityFinding, 'severity' | 'description' | 'match'>): boolean {
  if (finding.severity !== 'critical') return false;
  const description = finding.description?.toLowerCase() ?? '';
  if (secretWords.some((word) => description.includes(word))) return true;
  const match = finding.match;
  return match !== undefined && credentialPrefixes.some((prefix) => match.startsWith(prefix));
}

export function shortenedMatch(match: string): string {
  return match.length > 60 ? `${match.slice(0, 30)}...${match.slice(-10)}` : match;
}

export function findingCountText(count: number): string {
  return `${count} ${count === 1 ? 'finding' : 'findings'}`;
}

/** The gate banner while loading, after a failed summary, and for a summary held. */
export type SummaryState = { kind: 'none' } | { kind: 'failed' } | { kind: 'held'; summary: SecuritySummary };

export function bannerLabel(state: SummaryState, loading: boolean): string {
  if (loading) return 'Loading';
  if (state.kind === 'held') return gateLabel(state.summary.gate);
  return 'Unknown';
}

export function bannerText(state: SummaryState, loading: boolean): string {
  if (loading) return 'Checking security status...';
  if (state.kind !== 'held') return 'Could not load security status.';
  const { critical, high, medium, low } = state.summary;
  const total = critical + high + medium + low;
  if (total === 0) return 'No security findings detected.';
  return `${total} total findings, ${critical + high} require attention`;
}

export function scanTime(runAt: string): string {
  const at = new Date(runAt);
  if (Number.isNaN(at.getTime())) return runAt;
  const day = at.toLocaleDateString(undefined, { month: 'short', day: 'numeric' });
  return `${day} ${at.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit' })}`;
}

export function clockTime(at: string): string {
  const time = new Date(at);
  return Number.isNaN(time.getTime())
    ? at
    : time.toLocaleTimeString(undefined, { hour: '2-digit', minute: '2-digit', second: '2-digit' });
}

export function dateTime(at: string): string {
  const time = new Date(at);
  return Number.isNaN(time.getTime()) ? at : time.toLocaleString();
}

export function trustColor(score: number): string {
  if (score > 0.7) return theme.success;
  return score > 0.3 ? theme.warn : theme.error;
}

export function trustBarTestId(label: string): string {
  return `trust-bar-${label.toLowerCase().replace(/\s+/g, '-')}`;
}

/** The JSON of an OK answer; undefined for a refused answer, an unreadable body or a failed request. */
export async function okJson(request: Promise<Response>): Promise<unknown> {
  try {
    const response = await request;
    if (!response.ok) return undefined;
    return await response.json();
  } catch {
    return undefined;
  }
}
