// The vault's missions: the list of recent one-off runs and the chosen one's result.
import type { CSSProperties } from 'react';
import { adapterColor, modKeyLabel } from '../../../shell/displayHelpers';
import { theme } from '../../../shell/theme';
import {
  type MissionResult,
  missionDurationListText,
  missionDurationViewerText,
  missionTokenTotal,
} from './vaultFormat';

const chip = (color: string, background = `${color}22`): CSSProperties => ({
  fontSize: 10,
  fontFamily: theme.fontMono,
  padding: '1px 6px',
  borderRadius: 4,
  color,
  background,
});

const figure: CSSProperties = { fontSize: 11, fontFamily: theme.fontMono, color: theme.textMuted };
const intentLength = 80;

function MissionRow({ mission, chosen, onChoose }: { mission: MissionResult; chosen: boolean; onChoose: () => void }) {
  const intent = mission.intent ?? '';
  return (
    <div
      data-testid="vault-mission-row"
      data-chosen={chosen ? 'true' : 'false'}
      className="vault-mission-row"
      onClick={onChoose}
      style={{
        padding: '10px 14px',
        cursor: 'pointer',
        borderLeft: `2px solid ${chosen ? theme.accent : 'transparent'}`,
        background: chosen ? theme.surfaceHover : undefined,
      }}
    >
      <div
        data-testid="vault-mission-intent"
        style={{ fontSize: 13, color: theme.text, whiteSpace: 'nowrap', overflow: 'hidden', textOverflow: 'ellipsis' }}
      >
        {intent.slice(0, intentLength)}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 6, marginTop: 4, flexWrap: 'wrap' }}>
        {mission.adapter && <span style={chip(adapterColor(mission.adapter))}>{mission.adapter}</span>}
        {mission.intentClass && <span style={chip(theme.textMuted, '#ffffff0d')}>{mission.intentClass}</span>}
        <span style={figure}>{missionDurationListText(mission.durationMs)}</span>
        <span style={figure}>{missionTokenTotal(mission)} tokens</span>
        {mission.patternGroup && <span style={chip(theme.claude)}>pattern</span>}
        {mission.promotedToGoalId && <span style={chip(theme.success)}>promoted</span>}
        {mission.missionFileExportedAt && <span style={chip(theme.textMuted, '#ffffff0d')}>saved</span>}
      </div>
    </div>
  );
}

function MissionViewer({ mission }: { mission: MissionResult }) {
  const content = mission.resultContent || mission.resultSummary || 'No content.';
  const findings = Array.isArray(mission.keyFindings) ? (mission.keyFindings as unknown[]) : [];
  return (
    <div data-testid="vault-mission-viewer" style={{ padding: 20 }}>
      <div style={{ background: theme.surface, border: `1px solid ${theme.border}`, borderRadius: 8, padding: 16, marginBottom: 16 }}>
        <h3 style={{ margin: 0, fontSize: 16, fontWeight: 600, color: theme.text }}>{mission.intent ?? ''}</h3>
        <div style={{ display: 'flex', alignItems: 'center', gap: 6, marginTop: 8, flexWrap: 'wrap' }}>
          {mission.adapter && <span style={chip(adapterColor(mission.adapter))}>{mission.adapter}</span>}
          {mission.intentClass && <span style={chip(theme.textMuted, '#ffffff0d')}>{mission.intentClass}</span>}
          {mission.mode && <span style={chip(theme.textMuted, '#ffffff0d')}>{mission.mode}</span>}
          <span data-testid="vault-mission-duration" style={figure}>
            {missionDurationViewerText(mission.durationMs)}
          </span>
          <span style={{ ...figure, color: theme.textFaint }}>|</span>
          <span style={figure}>{missionTokenTotal(mission)} tokens</span>
        </div>
      </div>
      <div
        data-testid="vault-mission-content"
        style={{
          background: theme.surface,
          border: `1px solid ${theme.border}`,
          borderRadius: 8,
          padding: 16,
          maxHeight: 400,
          overflowY: 'auto',
          whiteSpace: 'pre-wrap',
          overflowWrap: 'anywhere',
          fontSize: 13,
          color: theme.text,
        }}
      >
        {content}
      </div>
      {findings.length > 0 && (
        <div data-testid="vault-mission-findings" style={{ marginTop: 16 }}>
          <div style={{ fontSize: 13, fontWeight: 600, color: theme.text, marginBottom: 8 }}>Key findings</div>
          {findings.map((finding, index) => (
            <div
              key={index}
              style={{ borderLeft: `2px solid ${theme.accent}40`, paddingLeft: 10, marginBottom: 6, fontSize: 12, color: theme.textMuted }}
            >
              {String(finding)}
            </div>
          ))}
        </div>
      )}
    </div>
  );
}

export interface MissionsTabProps {
  missions: MissionResult[];
  loading: boolean;
  chosen: MissionResult | null;
  onChoose: (mission: MissionResult) => void;
}

export function MissionsTab({ missions, loading, chosen, onChoose }: MissionsTabProps) {
  return (
    <div style={{ display: 'flex', flex: 1, minHeight: 0 }}>
      <style>{'.vault-mission-row[data-chosen="false"]:hover { background: ' + theme.surface + '; }'}</style>
      <div style={{ width: 380, flexShrink: 0, overflowY: 'auto', background: theme.bg, borderRight: `1px solid ${theme.border}` }}>
        <div
          style={{
            padding: '12px 14px',
            fontSize: 11,
            fontWeight: 600,
            letterSpacing: 1,
            textTransform: 'uppercase',
            color: theme.textMuted,
          }}
        >
          Missions{' '}
          <span data-testid="vault-mission-count" style={{ fontFamily: theme.fontMono, color: theme.textFaint, fontWeight: 400 }}>
            {missions.length}
          </span>
        </div>
        {loading ? (
          <div style={{ padding: '0 14px', fontSize: 12, color: theme.textMuted }}>Loading...</div>
        ) : missions.length === 0 ? (
          <div data-testid="vault-missions-empty" style={{ padding: 24, textAlign: 'center' }}>
            <div style={emptyTile}>Ms</div>
            <div style={{ fontSize: 13, color: theme.text, marginTop: 10 }}>No missions yet</div>
            <div style={{ fontSize: 12, color: theme.textMuted, marginTop: 4 }}>
              Missions are ephemeral agent executions kestruneed via {modKeyLabel}+M or the command palette.
            </div>
          </div>
        ) : (
          missions.map((mission) => (
            <MissionRow key={mission.id} mission={mission} chosen={chosen?.id === mission.id} onChoose={() => onChoose(mission)} />
          ))
        )}
      </div>
      <div style={{ flex: 1, overflowY: 'auto', background: theme.bgSubtle }}>
        {chosen ? (
          <MissionViewer mission={chosen} />
        ) : (
          <div style={centred}>
            <div style={{ fontSize: 15, fontWeight: 600, color: theme.text }}>Mission Viewer</div>
            <div style={{ fontSize: 12, color: theme.textMuted, marginTop: 6 }}>
              Select a mission from the list to view its result, key findings, and metadata.
            </div>
          </div>
        )}
      </div>
    </div>
  );
}

export const emptyTile: CSSProperties = {
  width: 44,
  height: 44,
  margin: '0 auto',
  borderRadius: 12,
  display: 'flex',
  alignItems: 'center',
  justifyContent: 'center',
  background: `${theme.accent}15`,
  color: theme.accent,
  fontWeight: 700,
  fontSize: 14,
};

export const centred: CSSProperties = {
  height: '100%',
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  justifyContent: 'center',
  textAlign: 'center',
  padding: 24,
};
