// The first card of the Summary tab: the report's verdict, an automatic block with its reason, and
// one collapsible section each for the tests, the security scan and the performance review.
import { type CSSProperties, type ReactNode, useState } from 'react';
import { theme } from '../../shell/theme';
import type { VerifyReport } from '../PipelineStatus';

interface StatusStyle {
  label: string;
  color: string;
  tint: string;
}

const passStyle: StatusStyle = { label: 'PASS', color: theme.success, tint: `${theme.success}12` };

/** Label, colour and tint of a check state; every state but warn and fail looks like pass. */
export function gateStatusStyle(status: string): StatusStyle {
  if (status === 'warn') return { label: 'WARN', color: theme.warn, tint: `${theme.warn}12` };
  if (status === 'fail') return { label: 'FAIL', color: theme.error, tint: `${theme.error}12` };
  return passStyle;
}

/** The verdict badge: a verdict outside pass, warn and fail shows its own word, muted, not a pass. */
export function verdictStyle(overall: unknown): StatusStyle {
  if (overall === 'pass' || overall === 'warn' || overall === 'fail') return gateStatusStyle(overall);
  const word = typeof overall === 'string' ? overall.toUpperCase() : '';
  return { label: word, color: theme.textMuted, tint: `${theme.textMuted}12` };
}

export function severityColor(severity: string): string {
  if (severity === 'critical') return theme.error;
  if (severity === 'high') return '#f97316';
  if (severity === 'medium') return theme.warn;
  return theme.textMuted;
}

const listOf = <T,>(value: T[] | undefined | null): T[] => (Array.isArray(value) ? value : []);
const stateText = (value: unknown) => (typeof value === 'string' ? value : '');

export const headingStyle: CSSProperties = {
  fontSize: 10,
  fontWeight: 600,
  letterSpacing: '0.08em',
  textTransform: 'uppercase',
  color: theme.textDim,
  margin: '8px 0 4px',
};

const cardStyle: CSSProperties = {
  background: `${theme.surface}80`,
  backdropFilter: 'blur(12px)',
  border: `1px solid ${theme.border}`,
  borderRadius: 10,
  padding: 14,
  display: 'flex',
  flexDirection: 'column',
  gap: 8,
};

const mutedLine: CSSProperties = { fontSize: 12, color: theme.textMuted, margin: 0 };

export function GateStat({ label, value, color }: { label: string; value: ReactNode; color?: string }) {
  return (
    <div style={{ padding: '6px 10px', border: `1px solid ${theme.border}`, borderRadius: 6, minWidth: 70 }}>
      <div style={{ fontSize: 10, color: theme.textDim }}>{label}</div>
      <div style={{ fontFamily: theme.fontMono, fontWeight: 700, fontSize: 14, color: color ?? theme.text }}>{value}</div>
    </div>
  );
}

export function SeverityBadge({ severity }: { severity: string }) {
  const color = severityColor(severity);
  return (
    <span
      data-testid="severity-badge"
      data-color={color}
      style={{ fontSize: 9, fontWeight: 700, padding: '1px 5px', borderRadius: 4, color, background: `${color}15` }}
    >
      {severity.toUpperCase()}
    </span>
  );
}

export function GateSection({
  title,
  status,
  defaultOpen = false,
  children,
}: {
  title: string;
  status: string;
  defaultOpen?: boolean;
  children: ReactNode;
}) {
  const [open, setOpen] = useState(defaultOpen);
  const look = gateStatusStyle(status);
  return (
    <div style={{ border: `1px solid ${theme.border}`, borderRadius: 8, overflow: 'hidden' }}>
      <button
        type="button"
        data-testid={`gate-section-${title.toLowerCase().replace(/\s/g, '-')}`}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
        style={{
          width: '100%',
          display: 'flex',
          alignItems: 'center',
          gap: 8,
          padding: '8px 10px',
          background: 'transparent',
          border: 'none',
          color: theme.text,
          cursor: 'pointer',
          fontSize: 12,
        }}
      >
        <span
          style={{ width: 7, height: 7, borderRadius: '50%', background: look.color, opacity: status === 'skipped' ? 0.4 : 1 }}
        />
        <span style={{ flex: 1, textAlign: 'left', fontWeight: 600 }}>{title}</span>
        <span
          data-testid="gate-section-chip"
          style={{ fontSize: 9, fontWeight: 700, padding: '1px 6px', borderRadius: 4, color: look.color, background: look.tint }}
        >
          {status.toUpperCase()}
        </span>
        <span
          aria-hidden
          style={{
            color: theme.textDim,
            transform: open ? 'rotate(180deg)' : 'none',
            transition: `transform 0.2s ${theme.easeDefault}`,
          }}
        >
          ▾
        </span>
      </button>
      {open && (
        <div
          style={{
            borderTop: `1px solid ${theme.border}`,
            padding: '8px 10px',
            overflow: 'hidden',
            animation: 'expandIn 0.2s ease-out',
          }}
        >
          {children}
        </div>
      )}
    </div>
  );
}

const keyframes = `@keyframes expandIn { from { opacity: 0; max-height: 0; } to { opacity: 1; max-height: 600px; } }`;

function TestsSection({ check }: { check: VerifyReport['bugCheck'] }) {
  const status = stateText(check.status);
  const failedNames = listOf(check.failedTestNames);
  const failed = check.testsFailed ?? 0;
  return (
    <GateSection title="Tests" status={status} defaultOpen={status === 'fail' || status === 'warn'}>
      <div style={{ display: 'flex', gap: 8 }}>
        <GateStat label="Run" value={check.testsRun} />
        <GateStat label="Passed" value={check.testsPassed} color={theme.success} />
        <GateStat label="Failed" value={check.testsFailed} color={failed > 0 ? theme.error : theme.textDim} />
      </div>
      {failedNames.length > 0 && (
        <>
          <div style={headingStyle}>Failed tests</div>
          {failedNames.map((name) => (
            <div key={name} style={{ fontFamily: theme.fontMono, fontSize: 11, color: theme.error }}>
              {name}
            </div>
          ))}
        </>
      )}
      {check.notes && <p style={{ ...mutedLine, marginTop: 6 }}>{check.notes}</p>}
    </GateSection>
  );
}

function SecuritySection({ check }: { check: VerifyReport['securityCheck'] }) {
  const status = stateText(check.status);
  const secrets = listOf(check.secretFindings);
  const additional = listOf(check.additionalFindings);
  return (
    <GateSection title="Security" status={status} defaultOpen={status === 'fail' || status === 'warn'}>
      {secrets.length > 0 && (
        <>
          <div style={headingStyle}>Secret findings ({secrets.length})</div>
          {secrets.map((finding, index) => (
            <div key={index} style={{ display: 'flex', alignItems: 'center', gap: 8, fontFamily: theme.fontMono, fontSize: 11 }}>
              <SeverityBadge severity={String(finding.severity ?? '')} />
              <span style={{ color: theme.text }}>{finding.patternName}</span>
              <span style={{ color: theme.textDim, fontSize: 10 }}>{finding.matchedTextRedacted}</span>
            </div>
          ))}
        </>
      )}
      {additional.length > 0 && (
        <>
          <div style={headingStyle}>Additional findings ({additional.length})</div>
          {additional.map((finding, index) => (
            <div key={index} style={{ fontSize: 11, color: theme.warn }}>
              {finding}
            </div>
          ))}
        </>
      )}
      {status === 'pass' && secrets.length === 0 && additional.length === 0 && (
        <p style={mutedLine}>No security issues found.</p>
      )}
    </GateSection>
  );
}

function PerformanceSection({ check }: { check: VerifyReport['perfCheck'] }) {
  const status = stateText(check.status);
  const issues = listOf(check.complexityIssues);
  const delta = check.bundleDeltaKb;
  const queries = check.newDbQueries;
  return (
    <GateSection title="Performance" status={status} defaultOpen={status === 'fail' || status === 'warn'}>
      <div style={{ display: 'flex', gap: 8 }}>
        {typeof delta === 'number' && (
          <GateStat
            label="Bundle delta"
            value={`${delta > 0 ? '+' : ''}${delta}kb`}
            color={delta > 50 ? theme.warn : theme.textMuted}
          />
        )}
        <GateStat label="New queries" value={queries} color={(queries ?? 0) > 0 ? theme.warn : theme.textMuted} />
      </div>
      {issues.length > 0 && (
        <>
          <div style={headingStyle}>Complexity issues ({issues.length})</div>
          {issues.map((issue, index) => (
            <div key={index} style={{ fontSize: 11, color: theme.warn }}>
              {issue}
            </div>
          ))}
        </>
      )}
      {check.notes && <p style={{ ...mutedLine, marginTop: 6 }}>{check.notes}</p>}
      {status === 'pass' && issues.length === 0 && <p style={mutedLine}>No performance issues detected.</p>}
    </GateSection>
  );
}

export function QualityGateSummary({ verifyData, taskStatus }: { verifyData: VerifyReport | null; taskStatus?: string }) {
  const title = <span style={{ ...headingStyle, margin: 0 }}>Quality Gates</span>;
  if (!verifyData) {
    const notYet = taskStatus === undefined || taskStatus === '' || taskStatus === 'pending' || taskStatus === 'running';
    return (
      <div data-testid="quality-gate-summary" style={cardStyle}>
        {title}
        <p style={mutedLine}>{notYet ? 'Quality gates will run after the agent completes.' : 'No verification data available.'}</p>
      </div>
    );
  }
  const verdict = verdictStyle(verifyData.overall);
  const reason = verifyData.autoBlockReason;
  return (
    <div data-testid="quality-gate-summary" style={cardStyle}>
      <style>{keyframes}</style>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <span style={{ flex: 1 }}>{title}</span>
        {verifyData.autoBlock === true && (
          <span style={{ fontSize: 10, fontWeight: 700, padding: '2px 6px', borderRadius: 4, color: theme.error, background: `${theme.error}12` }}>
            BLOCKED
          </span>
        )}
        <span
          data-testid="quality-verdict"
          data-color={verdict.color}
          style={{
            display: 'flex',
            alignItems: 'center',
            gap: 5,
            fontSize: 10,
            fontWeight: 700,
            padding: '2px 8px',
            borderRadius: 4,
            color: verdict.color,
            background: verdict.tint,
            border: `1px solid ${verdict.color}25`,
          }}
        >
          <span style={{ width: 6, height: 6, borderRadius: '50%', background: verdict.color }} />
          {verdict.label}
        </span>
      </div>
      {verifyData.autoBlock === true && reason && (
        <div
          data-testid="quality-block-reason"
          style={{ fontSize: 12, color: theme.error, background: `${theme.error}08`, border: `1px solid ${theme.error}20`, borderRadius: 6, padding: '6px 10px' }}
        >
          {reason}
        </div>
      )}
      <TestsSection check={verifyData.bugCheck} />
      <SecuritySection check={verifyData.securityCheck} />
      <PerformanceSection check={verifyData.perfCheck} />
    </div>
  );
}
