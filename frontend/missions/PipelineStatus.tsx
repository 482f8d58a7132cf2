// Where one task stands in the six quality gates, derived from its verification report and its
// status: six dots for the Floor's agent cards, six labelled tiles for the review workspace.
import { type CSSProperties, useState } from 'react';
import { theme } from '../shell/theme';

export type GateState = 'pending' | 'running' | 'pass' | 'warn' | 'fail' | 'skipped';

export interface SecretFinding {
  severity: string;
  patternName: string;
  matchedTextRedacted: string;
}

/** The verification report a task keeps as JSON text in `verify_json`. */
export interface VerifyReport {
  overall: string;
  autoBlock: boolean;
  autoBlockReason?: string | null;
  bugCheck: {
    status: string;
    testsRun: number;
    testsPassed: number;
    testsFailed: number;
    failedTestNames: string[];
    notes?: string;
  };
  securityCheck: {
    status: string;
    additionalFindings: string[];
    secretFindings?: SecretFinding[];
  };
  perfCheck: {
    status: string;
    complexityIssues: string[];
    notes?: string;
    bundleDeltaKb?: number;
    newDbQueries: number;
  };
}

export interface PipelineGate {
  id: 'spec' | 'tests' | 'security' | 'cleancode' | 'perf' | 'review';
  label: string;
  /** A check state outside the six passes through unchanged. */
  status: string;
  findingCount?: number;
  detail?: string;
}

const asObject = (value: unknown): Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};

/**
 * The report in `verify_json`: text that is empty or not a JSON object is no report. A report that
 * lacks one of its three checks reads it as an empty check, so the gates show it as pending.
 */
export function parseVerifyReport(text: string | null | undefined): VerifyReport | null {
  if (!text) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null || Array.isArray(value)) return null;
  const report = value as Record<string, unknown>;
  return {
    ...report,
    bugCheck: asObject(report.bugCheck),
    securityCheck: asObject(report.securityCheck),
    perfCheck: asObject(report.perfCheck),
  } as unknown as VerifyReport;
}

const gateLabels: Record<PipelineGate['id'], string> = {
  spec: 'Spec',
  tests: 'Tests',
  security: 'Security',
  cleancode: 'Clean Code',
  perf: 'Performance',
  review: 'Review',
};

const gate = (id: PipelineGate['id'], status: string, findingCount?: number, detail?: string): PipelineGate => ({
  id,
  label: gateLabels[id],
  status,
  ...(findingCount !== undefined && findingCount > 0 ? { findingCount } : {}),
  ...(detail ? { detail } : {}),
});

const lengthOf = (value: unknown) => (Array.isArray(value) ? value.length : 0);
const countOf = (value: unknown) => (typeof value === 'number' && Number.isFinite(value) ? value : 0);
const stateOf = (value: unknown) => (typeof value === 'string' ? value : 'pending');

/** The six gates, always in the same order, from the report (or none) and the task's status. */
export function deriveGates(verifyData: VerifyReport | null | undefined, taskStatus?: string): PipelineGate[] {
  if (!verifyData) {
    const specDone = ['running', 'approved', 'done', 'awaiting_review'].includes(taskStatus ?? '');
    return [
      gate('spec', specDone ? 'pass' : 'pending'),
      gate('tests', taskStatus === 'running' ? 'running' : 'pending'),
      gate('security', 'pending'),
      gate('cleancode', 'pending'),
      gate('perf', 'pending'),
      gate('review', 'pending'),
    ];
  }
  const bugs = verifyData.bugCheck;
  const failed = countOf(bugs.testsFailed);
  const security = verifyData.securityCheck;
  const findings = lengthOf(security.additionalFindings) + lengthOf(security.secretFindings);
  const perf = verifyData.perfCheck;
  const complexity = lengthOf(perf.complexityIssues);
  let cleanCode = 'pass';
  if (verifyData.autoBlock === true) cleanCode = 'fail';
  else if (verifyData.overall === 'warn') cleanCode = 'warn';
  let review = 'pending';
  if (taskStatus === 'approved' || taskStatus === 'done') review = 'pass';
  else if (taskStatus === 'awaiting_review') review = 'running';
  return [
    gate('spec', 'pass'),
    gate(
      'tests',
      stateOf(bugs.status),
      failed,
      failed > 0 ? `${failed} failed` : `${countOf(bugs.testsPassed)}/${countOf(bugs.testsRun)} passed`,
    ),
    gate('security', stateOf(security.status), findings, findings > 0 ? `${findings} finding${findings === 1 ? '' : 's'}` : undefined),
    gate('cleancode', cleanCode, undefined, verifyData.autoBlockReason ?? undefined),
    gate('perf', stateOf(perf.status), complexity, typeof perf.notes === 'string' ? perf.notes : undefined),
    gate('review', review),
  ];
}

const stateLooks: Record<GateState, { color: string; label: string }> = {
  pending: { color: theme.textDim, label: 'pending' },
  running: { color: theme.running, label: 'running' },
  pass: { color: theme.success, label: 'pass' },
  warn: { color: theme.warn, label: 'warn' },
  fail: { color: theme.error, label: 'fail' },
  skipped: { color: theme.textDim, label: 'skipped' },
};

/** Colour and label of a gate state; a state outside the six is dim and shows its own word. */
export function gateStateLook(status: string): { color: string; label: string } {
  return Object.hasOwn(stateLooks, status) ? stateLooks[status as GateState] : { color: theme.textDim, label: status };
}

export function GateStateIcon({ status, size = 12 }: { status: string; size?: number }) {
  const color = gateStateLook(status).color;
  const common = { width: size, height: size, viewBox: '0 0 16 16', fill: 'none', 'aria-hidden': true } as const;
  switch (status) {
    case 'pass':
      return (
        <svg {...common} data-gate-icon="pass">
          <path d="M3.5 8.5l3 3 6-7" stroke={color} strokeWidth={2} strokeLinecap="round" strokeLinejoin="round" />
        </svg>
      );
    case 'fail':
      return (
        <svg {...common} data-gate-icon="fail">
          <path d="M4 4l8 8M12 4l-8 8" stroke={color} strokeWidth={2} strokeLinecap="round" />
        </svg>
      );
    case 'warn':
      return (
        <svg {...common} data-gate-icon="warn">
          <path d="M8 2L14.5 13.5H1.5Z" stroke={color} strokeWidth={1.5} strokeLinejoin="round" />
          <path d="M8 6.5v3" stroke={color} strokeWidth={1.5} strokeLinecap="round" />
          <circle cx={8} cy={11.5} r={0.8} fill={color} />
        </svg>
      );
    case 'running':
      return (
        <svg {...common} data-gate-icon="running" style={{ animation: 'kestrune-gate-spin 1.5s linear infinite' }}>
          <circle cx={8} cy={8} r={6} stroke={theme.border} strokeWidth={2} />
          <path d="M14 8A6 6 0 0 0 8 2" stroke={color} strokeWidth={2} strokeLinecap="round" />
        </svg>
      );
    case 'skipped':
      return (
        <svg {...common} data-gate-icon="skipped">
          <path d="M4 8h8" stroke={color} strokeWidth={2} strokeLinecap="round" />
        </svg>
      );
    default:
      return (
        <svg {...common} data-gate-icon="pending">
          <circle cx={8} cy={8} r={6} stroke={color} strokeWidth={1.5} strokeDasharray="3 2" />
        </svg>
      );
  }
}

const tooltipOf = (entry: PipelineGate) =>
  `${entry.label}: ${gateStateLook(entry.status).label}${entry.findingCount ? ` (${entry.findingCount})` : ''}`;

export function PipelineStatusCompact({ gates }: { gates: PipelineGate[] }) {
  return (
    <div data-testid="pipeline-status-compact" style={{ display: 'flex', alignItems: 'center', gap: 3 }}>
      {gates.map((entry, index) => {
        const color = gateStateLook(entry.status).color;
        const linked = entry.status === 'pass' || entry.status === 'warn';
        return (
          <span key={entry.id} style={{ display: 'flex', alignItems: 'center', gap: 3 }}>
            <span
              title={tooltipOf(entry)}
              data-gate={entry.id}
              data-status={entry.status}
              style={{
                width: 6,
                height: 6,
                borderRadius: '50%',
                background: color,
                opacity: entry.status === 'pending' ? 0.4 : 1,
                animation: entry.status === 'running' ? 'pulse 2s infinite' : undefined,
                transition: `background 0.3s ${theme.easeDefault}, opacity 0.3s ${theme.easeDefault}`,
              }}
            />
            {index < gates.length - 1 && (
              <span style={{ width: 4, height: 1, background: linked ? `${color}40` : `${theme.textDim}30` }} />
            )}
          </span>
        );
      })}
    </div>
  );
}

/** The state line of a tile: a count of warnings or issues, else the state's label. */
export function gateStateLine(entry: PipelineGate): string {
  const count = entry.findingCount;
  const plural = count === 1 ? '' : 's';
  if (count && entry.status === 'warn') return `${count} warning${plural}`;
  if (count && entry.status === 'fail') return `${count} issue${plural}`;
  return gateStateLook(entry.status).label;
}

const expandedKeyframes = `
@keyframes kestrune-gate-spin { from { transform: rotate(0deg); } to { transform: rotate(360deg); } }
@keyframes kestrune-gate-bubble { from { opacity: 0; transform: translate(-50%, 4px); } to { opacity: 1; transform: translate(-50%, 0); } }
`;

function linkStyle(entry: PipelineGate): CSSProperties {
  const base: CSSProperties = { width: 20, height: 2, marginTop: 13, flexShrink: 0, transition: `background 0.3s ${theme.easeDefault}` };
  if (entry.status === 'pass' || entry.status === 'warn') {
    const color = gateStateLook(entry.status).color;
    return { ...base, background: `linear-gradient(90deg, ${color}60, ${color}20)` };
  }
  return { ...base, background: `${theme.textDim}20` };
}

export function PipelineStatusExpanded({ gates }: { gates: PipelineGate[] }) {
  const [hovered, setHovered] = useState<string | null>(null);
  return (
    <div
      data-testid="pipeline-status-expanded"
      style={{
        display: 'flex',
        alignItems: 'flex-start',
        overflowX: 'auto',
        padding: '10px 14px',
        background: `${theme.surface}80`,
        backdropFilter: 'blur(12px)',
        border: `1px solid ${theme.border}`,
        borderRadius: 10,
      }}
    >
      <style>{expandedKeyframes}</style>
      {gates.map((entry, index) => {
        const { color } = gateStateLook(entry.status);
        const pending = entry.status === 'pending';
        const isHovered = hovered === entry.id;
        return (
          <div key={entry.id} style={{ display: 'flex', alignItems: 'flex-start' }}>
            <div
              data-testid={`pipeline-gate-${entry.id}`}
              data-status={entry.status}
              onMouseEnter={() => setHovered(entry.id)}
              onMouseLeave={() => setHovered(null)}
              style={{
                position: 'relative',
                minWidth: 72,
                display: 'flex',
                flexDirection: 'column',
                alignItems: 'center',
                gap: 4,
                padding: '2px 4px',
                borderRadius: 6,
                background: isHovered ? `${color}08` : 'transparent',
              }}
            >
              <div
                style={{
                  width: 28,
                  height: 28,
                  borderRadius: 6,
                  display: 'flex',
                  alignItems: 'center',
                  justifyContent: 'center',
                  background: `${color}${pending ? '08' : '12'}`,
                  border: `1px solid ${color}${pending ? '15' : '30'}`,
                  animation: entry.status === 'running' ? 'pulse 2s infinite' : undefined,
                }}
              >
                <GateStateIcon status={entry.status} size={14} />
              </div>
              <span style={{ fontSize: 11, color: pending ? theme.textDim : theme.textMuted }}>{entry.label}</span>
              <span style={{ fontSize: 10, color, opacity: pending ? 0.5 : 0.9, fontFamily: theme.fontMono }}>
                {gateStateLine(entry)}
              </span>
              {isHovered && entry.detail && (
                <div
                  role="tooltip"
                  style={{
                    position: 'absolute',
                    bottom: 'calc(100% + 6px)',
                    left: '50%',
                    transform: 'translate(-50%, 0)',
                    whiteSpace: 'nowrap',
                    padding: '4px 8px',
                    fontSize: 11,
                    background: theme.surface,
                    border: `1px solid ${theme.border}`,
                    borderRadius: 6,
                    color: theme.text,
                    zIndex: 10,
                    animation: 'kestrune-gate-bubble 0.15s ease-out',
                  }}
                >
                  {entry.detail}
                </div>
              )}
            </div>
            {index < gates.length - 1 && <div style={linkStyle(entry)} />}
          </div>
        );
      })}
    </div>
  );
}

export interface PipelineStatusProps {
  verifyData?: VerifyReport | null;
  taskStatus?: string;
  compact?: boolean;
  gates?: PipelineGate[];
}

export function PipelineStatus({ verifyData, taskStatus, compact = false, gates }: PipelineStatusProps) {
  const shown = gates ?? deriveGates(verifyData, taskStatus);
  return compact ? <PipelineStatusCompact gates={shown} /> : <PipelineStatusExpanded gates={shown} />;
}
