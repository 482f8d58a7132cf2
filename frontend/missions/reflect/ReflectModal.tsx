// The memory consolidation dialog ("Reflect"): the reports of earlier consolidations, one opened
// at a time with its learnings, and "Reflect Now" to start a new one.
import { useCallback, useEffect, useState } from 'react';
import { apiFetch } from '../../shell/apiFetch';
import { asRecord } from '../../shell/records/fields';
import { leftToRight, theme } from '../../shell/theme';
import { confidenceBar, confidenceText, plural, readReflectReport, type ReflectReport, reflectAgo } from './reflectReports';
import { actionErrorText } from '../../shell/errorText';
import { ModalFrame } from '../../shell/ui/ModalFrame';

export interface ReflectModalProps {
  open: boolean;
  onClose: () => void;
}

export function ConfidenceBar({ value }: { value: number }) {
  const bar = confidenceBar(value);
  return (
    <div data-testid="confidence-bar" style={{ width: 48, height: 4, borderRadius: 2, background: theme.border, overflow: 'hidden', flexShrink: 0 }}>
      <div data-testid="confidence-bar-fill" style={{ width: `${bar.width}%`, height: '100%', background: bar.color }} />
    </div>
  );
}

export function ReflectReportCard({ report, expanded, onToggle }: { report: ReflectReport; expanded: boolean; onToggle: () => void }) {
  const [hover, setHover] = useState(false);
  const mono = { fontFamily: theme.fontMono, ...leftToRight, fontSize: 11 };
  return (
    <div
      data-testid={`reflect-report-${report.id}`}
      style={{ background: theme.surface, border: `1px solid ${expanded ? theme.borderHover : theme.border}`, borderRadius: 8, marginBottom: 8, overflow: 'hidden' }}
    >
      <div
        data-testid="reflect-report-header"
        onClick={onToggle}
        onMouseEnter={() => setHover(true)}
        onMouseLeave={() => setHover(false)}
        style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '10px 12px', cursor: 'pointer', background: hover ? theme.surfaceHover : 'transparent' }}
      >
        <span style={{ ...mono, padding: '1px 6px', borderRadius: 4, color: theme.claude, background: `${theme.claude}18` }}>#{report.dreamNumber}</span>
        <span style={{ fontSize: 13, color: theme.text }}>{report.projectName}</span>
        <span style={{ fontSize: 11, color: theme.textDim }}>{plural(report.learningsCount, 'learning', 'learnings')}</span>
        <span style={{ ...mono, marginLeft: 'auto', color: theme.textMuted }}>{reflectAgo(report.createdAt)}</span>
        <span style={{ fontSize: 10, color: theme.textMuted, transform: expanded ? 'rotate(180deg)' : 'none', transition: 'transform 0.15s' }}>V</span>
      </div>
      {expanded && (
        <div data-testid="reflect-report-body" style={{ borderTop: `1px solid ${theme.border}`, padding: '10px 12px' }}>
          <div style={{ ...mono, display: 'flex', gap: 14, color: theme.textMuted, marginBottom: 10 }}>
            <span>trigger: {report.trigger}</span>
            <span>duration: {report.durationMs}ms</span>
            <span>{plural(report.categories.length, 'category', 'categories')}</span>
          </div>
          {report.categories.length === 0 && <div style={{ fontSize: 12, color: theme.textDim }}>No learnings captured in this consolidation.</div>}
          {report.categories.map(([name, learnings]) => (
            <div key={name} data-testid="reflect-category" style={{ marginBottom: 10 }}>
              <div style={{ fontSize: 10, fontWeight: 700, letterSpacing: '0.08em', textTransform: 'uppercase', color: theme.textMuted, marginBottom: 4 }}>{name}</div>
              {(learnings ?? []).map((learning, index) => (
                <div
                  key={index}
                  data-testid="reflect-learning"
                  style={{ background: 'rgba(255, 255, 255, 0.02)', border: `1px solid ${theme.border}`, borderRadius: 6, padding: '6px 8px', marginBottom: 4 }}
                >
                  <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
                    <span style={{ flex: 1, fontSize: 12, color: theme.text }}>{learning.summary}</span>
                    <span style={{ ...mono, fontSize: 10, color: theme.textDim }}>{confidenceText(learning.confidence)}</span>
                    <ConfidenceBar value={learning.confidence} />
                  </div>
                  {learning.detail && <div style={{ fontSize: 11, color: theme.textMuted, marginTop: 2 }}>{learning.detail}</div>}
                </div>
              ))}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export default function ReflectModal({ open, onClose }: ReflectModalProps) {
  const [reports, setReports] = useState<ReflectReport[]>([]);
  const [loading, setLoading] = useState(false);
  const [running, setRunning] = useState(false);
  const [runError, setRunError] = useState<string | null>(null);
  const [expanded, setExpanded] = useState<string | null>(null);
  const [hover, setHover] = useState(false);

  const loadReports = useCallback(async () => {
    setLoading(true);
    try {
      const response = await apiFetch('/api/reflect/reports');
      const data: unknown = asRecord(await response.json())?.data;
      if (response.ok && Array.isArray(data)) setReports(data.map(readReflectReport).filter((report): report is ReflectReport => report !== null));
    } catch {
      // The list keeps what it showed.
    }
    setLoading(false);
  }, []);

  useEffect(() => {
    if (open) void loadReports();
  }, [open, loadReports]);

  useEffect(() => {
    if (!open) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.stopImmediatePropagation();
      event.stopPropagation();
      event.preventDefault();
      onClose();
    };
    window.addEventListener('keydown', onKey, true);
    return () => window.removeEventListener('keydown', onKey, true);
  }, [open, onClose]);

  if (!open) return null;

  const reflectNow = async () => {
    setRunning(true);
    setRunError(null);
    let body: unknown;
    let ok = false;
    try {
      const response = await apiFetch('/api/reflect', { method: 'POST' });
      ok = response.ok;
      body = await response.json();
    } catch {
      setRunning(false);
      setRunError('Reflect Now failed.');
      return;
    }
    if (!ok) setRunError(actionErrorText(body, 'Reflect Now'));
    await loadReports();
    setRunning(false);
  };

  return (
    <ModalFrame
      backdropStyle={{ position: 'fixed', inset: 0, zIndex: 100, background: 'rgba(0,0,0,0.45)', backdropFilter: 'blur(28px) saturate(1.3)', animation: 'fadeIn 120ms ease-out' }}
      backdrop={{ 'data-testid': 'reflect-modal' }}
      onOutsideClick={onClose}
      insideClicks="stop"
      panelStyle={{
        position: 'absolute',
        left: '50%',
        top: '10vh',
        transform: 'translateX(-50%)',
        width: 620,
        maxWidth: '92vw',
        maxHeight: '75vh',
        display: 'flex',
        flexDirection: 'column',
        background: 'rgba(22, 22, 28, 0.92)',
        backdropFilter: 'blur(32px)',
        border: '1px solid rgba(255, 255, 255, 0.08)',
        borderRadius: 12,
        boxShadow: '0 24px 80px rgba(0, 0, 0, 0.6)',
        animation: 'modalIn 180ms cubic-bezier(0.16, 1, 0.3, 1)',
        color: theme.text,
      }}
      panel={{ role: 'dialog', 'aria-label': 'Reflect' }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '14px 16px', borderBottom: '1px solid rgba(255, 255, 255, 0.06)' }}>
        <span style={{ width: 28, height: 28, borderRadius: 6, display: 'flex', alignItems: 'center', justifyContent: 'center', fontSize: 11, fontWeight: 700, color: theme.claude, background: `${theme.claude}18` }}>
          Re
        </span>
        <div>
          <div style={{ fontSize: 14, fontWeight: 600 }}>Reflect</div>
          <div style={{ fontSize: 11, color: theme.textDim }}>Memory Consolidation</div>
        </div>
        <button
          type="button"
          data-testid="reflect-now-btn"
          disabled={running}
          onClick={() => void reflectNow()}
          onMouseEnter={() => setHover(true)}
          onMouseLeave={() => setHover(false)}
          style={{
            marginLeft: 'auto',
            fontSize: 12,
            padding: '5px 12px',
            borderRadius: 6,
            border: `1px solid ${theme.claude}40`,
            color: running ? theme.textMuted : theme.claude,
            background: `${theme.claude}${!running && hover ? '30' : '18'}`,
            cursor: running ? 'not-allowed' : 'pointer',
          }}
        >
          {running ? 'Consolidating...' : 'Reflect Now'}
        </button>
        <button
          type="button"
          aria-label="Close"
          onClick={onClose}
          style={{ width: 28, height: 28, borderRadius: 6, background: 'transparent', border: `1px solid ${theme.border}`, color: theme.textMuted, cursor: 'pointer' }}
        >
          x
        </button>
      </div>
      <div style={{ flex: 1, minHeight: 0, overflowY: 'auto', padding: 16 }}>
        {loading && reports.length === 0 && (
          <div data-testid="reflect-loading" style={{ textAlign: 'center', fontFamily: theme.fontMono, ...leftToRight, fontSize: 12, color: theme.textDim, animation: 'pulse 1.5s ease-in-out infinite' }}>
            Loading reports...
          </div>
        )}
        {running && (
          <div
            data-testid="reflect-running"
            style={{ display: 'flex', alignItems: 'center', gap: 8, padding: '8px 12px', marginBottom: 10, borderRadius: 6, fontSize: 12, color: theme.claude, background: `${theme.claude}12`, border: `1px solid ${theme.claude}30`, animation: 'pulse 1.5s ease-in-out infinite' }}
          >
            <span style={{ width: 6, height: 6, borderRadius: '50%', background: theme.claude, animation: 'pulse 1s ease-in-out infinite' }} />
            Consolidating project memory...
          </div>
        )}
        {runError && (
          <div data-testid="reflect-error" style={{ fontSize: 12, color: theme.error, marginBottom: 10 }}>
            {runError}
          </div>
        )}
        {!loading && reports.length === 0 && !running && (
          <div data-testid="reflect-empty" style={{ textAlign: 'center', padding: '30px 0' }}>
            <div style={{ fontSize: 13, color: theme.textMuted }}>No reflect reports yet</div>
            <div style={{ fontSize: 11, color: theme.textDim, marginTop: 4 }}>Run a consolidation to synthesize patterns from recent agent sessions.</div>
          </div>
        )}
        {reports.map((report) => (
          <ReflectReportCard
            key={report.id}
            report={report}
            expanded={expanded === report.id}
            onToggle={() => setExpanded((current) => (current === report.id ? null : report.id))}
          />
        ))}
      </div>
    </ModalFrame>
  );
}
