// Each agent's trust in the project with its quarantine and reset, the consequence log, and the
// project's own rules with the editor that changes them.
import { useCallback, useEffect, useRef, useState } from 'react';
import { apiFetch } from '../../../shell/apiFetch';
import { pathSegment } from '../../../shell/apiPath';
import { theme } from '../../../shell/theme';
import { ProjectRulesEditor } from './ProjectRulesEditor';
import { type ConsequenceRule, readRules } from './projectRules';
import { Badge, Dot, quietText, rowStyle, smallButton } from './securityParts';
import {
  clockTime,
  type ConsequenceLogEntry,
  okJson,
  readLog,
  readTrust,
  severityColor,
  trustBarTestId,
  trustColor,
  type TrustScore,
} from './securityRecords';

type SubTab = 'scores' | 'log' | 'rules';
type PanelRule = ConsequenceRule & { pattern?: unknown; severity?: unknown; action?: unknown; enabled?: unknown };

export function TrustBar({ score, label }: { score: number; label: string }) {
  const color = trustColor(score);
  return (
    <div style={{ flex: 1 }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 12, marginBottom: 4 }}>
        <span style={{ color: theme.text }}>{label}</span>
        <span style={{ fontFamily: theme.fontMono, color }}>{Math.round(score * 100)}%</span>
      </div>
      <div style={{ height: 6, background: theme.bgSubtle, borderRadius: 3, overflow: 'hidden' }}>
        <div
          data-testid={trustBarTestId(label)}
          style={{ width: `${Math.max(2, score * 100)}%`, height: '100%', background: color, transition: 'width 400ms' }}
        />
      </div>
    </div>
  );
}

function ConsequenceLogRow({ entry }: { entry: ConsequenceLogEntry }) {
  const color = severityColor(entry.severity);
  return (
    <div data-testid="consequence-log-row" style={rowStyle}>
      <Dot color={color} />
      <span style={{ fontSize: 11, fontWeight: 600, color, textTransform: 'uppercase', minWidth: 60 }}>{entry.severity}</span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 13, color: theme.text, wordBreak: 'break-word' }}>{entry.detail}</div>
        <div style={{ fontSize: 11, color: theme.textMuted, marginTop: 3 }}>
          {[clockTime(entry.createdAt), entry.adapterId, entry.actionTaken].join(' -- ')}
        </div>
      </div>
    </div>
  );
}

function ProjectRuleRow({
  rule,
  busy,
  onToggle,
  onRemove,
}: {
  rule: PanelRule;
  busy: boolean;
  onToggle: () => void;
  onRemove: () => void;
}) {
  const enabled = rule.enabled === true;
  const severity = typeof rule.severity === 'string' ? rule.severity : '';
  const action = typeof rule.action === 'string' ? rule.action : '';
  return (
    <div data-testid="project-rule-row" style={{ ...rowStyle, opacity: enabled ? 1 : 0.5 }}>
      <Dot color={enabled ? severityColor(severity) : theme.textDim} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontFamily: theme.fontMono, fontSize: 12, color: theme.text }}>
          {typeof rule.pattern === 'string' ? rule.pattern : ''}
        </div>
        <div style={{ fontSize: 11, color: theme.textMuted, marginTop: 3 }}>
          {severity} -- {action}
        </div>
      </div>
      <button type="button" disabled={busy} style={smallButton()} onClick={onToggle}>
        {busy ? 'Saving...' : enabled ? 'Disable' : 'Enable'}
      </button>
      <button type="button" disabled={busy} style={smallButton(theme.error)} onClick={onRemove}>
        Remove
      </button>
    </div>
  );
}

export function TrustPanel({ projectId }: { projectId: string }) {
  const [trust, setTrust] = useState<TrustScore[]>([]);
  const [logs, setLogs] = useState<ConsequenceLogEntry[]>([]);
  const [rules, setRules] = useState<PanelRule[] | null>(null);
  const [loading, setLoading] = useState(true);
  const [subTab, setSubTab] = useState<SubTab>('scores');
  const [editorOpen, setEditorOpen] = useState(false);
  const [busyRule, setBusyRule] = useState<string | null>(null);
  const [ruleError, setRuleError] = useState('');
  const currentProject = useRef(projectId);
  currentProject.current = projectId;

  const readTrustRecords = useCallback((project: string) => {
    return okJson(apiFetch(`/api/consequences/trust?${new URLSearchParams({ project_id: project })}`)).then((body) => {
      if (body !== undefined && currentProject.current === project) setTrust(readTrust(body));
    });
  }, []);

  const readProjectRules = useCallback((project: string) => {
    void okJson(apiFetch(`/api/projects/${pathSegment(project)}/rules`)).then((body) => {
      const read = body === undefined ? null : readRules(body);
      if (read && currentProject.current === project) setRules(read);
    });
  }, []);

  useEffect(() => {
    setLoading(true);
    setRules(null);
    void readTrustRecords(projectId).then(() => {
      if (currentProject.current === projectId) setLoading(false);
    });
    void okJson(apiFetch(`/api/consequences/log?${new URLSearchParams({ project_id: projectId, limit: '50' })}`)).then(
      (body) => {
        if (body !== undefined && currentProject.current === projectId) setLogs(readLog(body));
      },
    );
    readProjectRules(projectId);
  }, [projectId, readTrustRecords, readProjectRules]);

  const reset = async (record: TrustScore) => {
    try {
      await apiFetch('/api/consequences/trust/reset', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ adapter_id: record.adapterId, project_id: record.projectId, score: 0.5 }),
      });
    } catch {
      return;
    }
    void readTrustRecords(projectId);
  };

  // A row's change is stored through the rules just read, then the stored list is read again.
  const storeRules = async (ruleId: string, next: PanelRule[]) => {
    setBusyRule(ruleId);
    setRuleError('');
    try {
      const response = await apiFetch(`/api/projects/${pathSegment(projectId)}/rules`, {
        method: 'PUT',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify({ rules: next }),
      });
      if (!response.ok) {
        let error: unknown;
        try {
          error = ((await response.json()) as { error?: unknown } | null)?.error;
        } catch {
          // no readable body: the fixed text says it
        }
        setRuleError(typeof error === 'string' && error ? error : 'The rules could not be saved.');
      }
    } catch (failure) {
      setRuleError(failure instanceof Error ? failure.message : 'The rules could not be saved.');
    }
    setBusyRule(null);
    readProjectRules(projectId);
  };

  if (loading) return <div style={quietText}>Loading trust data...</div>;
  const shownRules = rules ?? [];
  const subTabs: Array<[SubTab, string]> = [
    ['scores', 'Trust Scores'],
    ['log', 'Consequence Log'],
    ['rules', 'Project Rules'],
  ];
  return (
    <div data-testid="trust-panel">
      <div style={{ display: 'flex', gap: 4, marginBottom: 12 }}>
        {subTabs.map(([id, text]) => (
          <button
            key={id}
            type="button"
            data-testid={`trust-subtab-${id}`}
            onClick={() => setSubTab(id)}
            style={{
              background: 'none',
              border: 'none',
              borderBottom: `2px solid ${subTab === id ? theme.accent : 'transparent'}`,
              color: subTab === id ? theme.text : theme.textMuted,
              fontSize: 12,
              padding: '6px 12px',
              cursor: 'pointer',
            }}
          >
            {text}
          </button>
        ))}
      </div>
      {subTab === 'scores' &&
        (trust.length === 0 ? (
          <div style={quietText}>No trust records yet. Trust scores are established as agents complete runs.</div>
        ) : (
          trust.map((record) => (
            <div key={record.id} data-testid="trust-record" style={{ ...rowStyle, alignItems: 'flex-end' }}>
              <div style={{ flex: 1 }}>
                <TrustBar score={record.trustScore} label={record.adapterId} />
                {record.quarantined && (
                  <div style={{ marginTop: 6 }} data-testid={`quarantine-badge-${record.adapterId}`}>
                    <Badge text="Quarantined" color={theme.error} />
                  </div>
                )}
              </div>
              <button type="button" style={smallButton()} onClick={() => void reset(record)}>
                Reset
              </button>
            </div>
          ))
        ))}
      {subTab === 'log' &&
        (logs.length === 0 ? (
          <div style={quietText}>No consequence events recorded.</div>
        ) : (
          logs.map((entry) => <ConsequenceLogRow key={entry.id} entry={entry} />)
        ))}
      {subTab === 'rules' && (
        <>
          <div style={{ display: 'flex', justifyContent: 'flex-end', marginBottom: 10 }}>
            <button type="button" data-testid="rules-manage-btn" style={smallButton(theme.accent)} onClick={() => setEditorOpen(true)}>
              Manage Rules
            </button>
          </div>
          {shownRules.length === 0 ? (
            <div style={quietText}>
              No custom rules configured. Click <strong>Manage Rules</strong> above to add one.
            </div>
          ) : (
            shownRules.map((rule) => (
              <ProjectRuleRow
                key={rule.id}
                rule={rule}
                busy={busyRule !== null}
                onToggle={() =>
                  void storeRules(
                    rule.id,
                    shownRules.map((entry) => (entry.id === rule.id ? { ...entry, enabled: entry.enabled !== true } : entry)),
                  )
                }
                onRemove={() => void storeRules(rule.id, shownRules.filter((entry) => entry.id !== rule.id))}
              />
            ))
          )}
          {ruleError && <div style={{ fontSize: 12, color: theme.error, marginTop: 8 }}>{ruleError}</div>}
        </>
      )}
      {editorOpen && (
        <ProjectRulesEditor projectId={projectId} onClose={() => setEditorOpen(false)} onSaved={() => readProjectRules(projectId)} />
      )}
    </div>
  );
}
