// What runtime protection counted and did in the project: totals, the kills, the anomaly timeline.
// Its three reads are applied together once all of them have settled.
import { useEffect, useState } from 'react';
import { apiFetch } from '../../../shell/apiFetch';
import { theme } from '../../../shell/theme';
import { Badge, Dot, quietText, rowStyle, SecurityCountCard, sectionHeading } from './securityParts';
import {
  clockTime,
  dateTime,
  type EdrAnomaly,
  type EdrKill,
  type EdrMetrics,
  okJson,
  readAnomalies,
  readKills,
  readMetrics,
  severityColor,
} from './securityRecords';

function AnomalyRow({ anomaly }: { anomaly: EdrAnomaly }) {
  const color = severityColor(anomaly.severity);
  return (
    <div data-testid="anomaly-row" style={rowStyle}>
      <Dot color={color} />
      <span style={{ fontSize: 11, fontWeight: 600, color, textTransform: 'uppercase', minWidth: 60 }}>{anomaly.severity}</span>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 13, color: theme.text, wordBreak: 'break-word' }}>{anomaly.description}</div>
        <div style={{ fontSize: 11, color: theme.textMuted, marginTop: 3 }}>
          {[clockTime(anomaly.createdAt), anomaly.adapterId, anomaly.category].join(' -- ')}
        </div>
      </div>
      <span style={{ fontFamily: theme.fontMono, fontSize: 11, color: anomaly.actionTaken === 'kill' ? theme.error : theme.textMuted }}>
        {anomaly.actionTaken}
      </span>
    </div>
  );
}

function KillRow({ kill }: { kill: EdrKill }) {
  const color = kill.killSuccess ? theme.error : theme.warn;
  return (
    <div data-testid="kill-row" style={rowStyle}>
      <Dot color={color} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ fontSize: 13, color: theme.text, wordBreak: 'break-word' }}>{kill.reason}</div>
        <div style={{ fontSize: 11, color: theme.textMuted, marginTop: 3 }}>
          {dateTime(kill.killedAt)} -- {kill.adapterId}
        </div>
      </div>
      <span style={{ fontFamily: theme.fontMono, fontSize: 11, color }}>{kill.killMethod}</span>
      {kill.manual && <Badge text="MANUAL" color={theme.accent} />}
    </div>
  );
}

export function RuntimeProtectionPanel({ projectId }: { projectId: string }) {
  const [metrics, setMetrics] = useState<EdrMetrics | null>(null);
  const [anomalies, setAnomalies] = useState<EdrAnomaly[]>([]);
  const [kills, setKills] = useState<EdrKill[]>([]);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let current = true;
    setLoading(true);
    const query = (extra: Record<string, string>) => new URLSearchParams({ projectId, ...extra }).toString();
    void Promise.all([
      okJson(apiFetch(`/api/edr/dashboard?${query({})}`)),
      okJson(apiFetch(`/api/edr/anomalies?${query({ limit: '50' })}`)),
      okJson(apiFetch(`/api/edr/kills?${query({ limit: '20' })}`)),
    ]).then(([dashboard, anomalyAnswer, killAnswer]) => {
      if (!current) return;
      if (dashboard !== undefined) setMetrics(readMetrics(dashboard));
      if (anomalyAnswer !== undefined) setAnomalies(readAnomalies(anomalyAnswer));
      if (killAnswer !== undefined) setKills(readKills(killAnswer));
      setLoading(false);
    });
    return () => {
      current = false;
    };
  }, [projectId]);

  if (loading) return <div style={quietText}>Loading EDR data...</div>;
  return (
    <div data-testid="runtime-protection-panel">
      {metrics && (
        <div style={{ display: 'flex', gap: 12, marginBottom: 8 }}>
          <SecurityCountCard label="Events Monitored" value={metrics.totalEvents} color={theme.textMuted} />
          <SecurityCountCard label="Anomalies" value={metrics.anomalyCount} color={theme.warn} />
          <SecurityCountCard label="Kills" value={metrics.killCount} color={theme.error} />
        </div>
      )}
      {kills.length > 0 && (
        <>
          <div style={sectionHeading}>Kill Events</div>
          {kills.map((kill) => (
            <KillRow key={kill.id} kill={kill} />
          ))}
        </>
      )}
      <div style={sectionHeading}>Anomaly Timeline</div>
      {anomalies.length === 0 ? (
        <div style={quietText}>No anomalies detected. EDR is monitoring agent activity.</div>
      ) : (
        anomalies.map((anomaly) => <AnomalyRow key={anomaly.id} anomaly={anomaly} />)
      )}
    </div>
  );
}
