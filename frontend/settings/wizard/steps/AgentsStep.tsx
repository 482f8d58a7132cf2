import type { CSSProperties } from 'react';
import { adapterColor } from '../../../shell/displayHelpers';
import { openExternalUrl } from '../../../shell/openExternalUrl';
import type { AdapterHealth } from '../../../shell/records/serverRecords';
import { agentInstallPages } from '../../../shell/agentInstallPages';
import { theme } from '../../../shell/theme';
import { type LocalAdapterId, localAdapterIds } from '../../adapterRequests';
import { isWindows, WslPanel } from '../../WslPanel';
import { cliSignInHints, cloudModelList, continueLabel, detectionText, isCloudEntry, localCliCount } from '../agentsModel';
import { OutwardArrowIcon } from '../wizardIcons';
import { enabledLook, wizardEase, wizardStyles } from '../wizardStyles';
import { CustomPathForm } from './CustomPathForm';

export const agentsCss = `
@keyframes kestrune-wizard-slide-in { from { opacity: 0; transform: translateX(-6px) } to { opacity: 1; transform: none } }
@keyframes kestrune-wizard-chip-in { from { opacity: 0; transform: translateX(-6px) } to { opacity: var(--chip-opacity, 1); transform: none } }
.kestrune-wizard-cli-row { animation: kestrune-wizard-slide-in 0.3s ${wizardEase} both }
.kestrune-wizard-cloud-chip { animation: kestrune-wizard-chip-in 0.2s ${wizardEase} both }
`;

export interface AgentsStepProps {
  detectedAdapters: AdapterHealth[];
  scanning: boolean;
  scanDone: boolean;
  signedIn: boolean;
  onRescan: () => void;
  onBack: () => void;
  onContinue: () => void;
}

const green = theme.success;

function dotStyle(colour: string, glow: boolean, size: number): CSSProperties {
  return {
    width: size,
    height: size,
    flexShrink: 0,
    borderRadius: '50%',
    background: colour,
    boxShadow: glow ? `0 0 8px ${colour}90` : undefined,
  };
}

function CliRow({ cli, entry, scanning, index }: { cli: LocalAdapterId; entry?: AdapterHealth; scanning: boolean; index: number }) {
  const available = entry?.available === true;
  const dotColour = available ? green : entry?.error ? theme.error : theme.textDim;
  const note = !available && !scanning ? (entry?.error ?? cliSignInHints[cli]) : null;
  return (
    <div
      className="kestrune-wizard-cli-row"
      data-testid={`wizard-cli-${cli}`}
      style={{
        display: 'flex',
        alignItems: 'center',
        gap: 10,
        padding: '10px 12px',
        borderRadius: 10,
        border: `1px solid ${available ? `${green}40` : theme.border}`,
        background: available ? `${green}0d` : scanning ? `${theme.border}40` : 'transparent',
        animationDelay: `${(index * 0.07).toFixed(2)}s`,
      }}
    >
      <span style={dotStyle(dotColour, available, 8)} />
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: 'flex', alignItems: 'baseline', gap: 8 }}>
          <span style={{ fontSize: 13, fontWeight: 600, color: adapterColor(cli) }}>{cli}</span>
          {entry?.version ? (
            <span style={{ fontFamily: theme.fontMono, fontSize: 11, color: theme.textMuted }}>{entry.version}</span>
          ) : null}
        </div>
        {note ? (
          <div style={{ marginTop: 2, fontSize: 11, color: entry?.error ? theme.error : theme.textMuted, overflowWrap: 'anywhere' }}>
            {note}
          </div>
        ) : null}
      </div>
      {available ? (
        <span style={{ fontSize: 12, fontWeight: 600, color: green }}>Connected</span>
      ) : scanning ? (
        <span style={{ fontSize: 12, color: theme.textMuted }}>Scanning...</span>
      ) : (
        <button
          type="button"
          title={`Open ${cli} install page`}
          data-testid={`wizard-install-${cli}`}
          onClick={() => openExternalUrl(agentInstallPages[cli])}
          style={{
            display: 'inline-flex',
            alignItems: 'center',
            gap: 4,
            flexShrink: 0,
            padding: '4px 10px',
            borderRadius: 999,
            border: `1px solid ${theme.borderStrong}`,
            background: 'transparent',
            color: theme.text,
            fontFamily: theme.fontSans,
            fontSize: 11,
            cursor: 'pointer',
          }}
        >
          Install
          <OutwardArrowIcon />
        </button>
      )}
    </div>
  );
}

function CloudModels({ adapters, signedIn }: { adapters: AdapterHealth[]; signedIn: boolean }) {
  const cloud = adapters.filter(isCloudEntry);
  const checking = signedIn && cloud.length === 0;
  const connected = cloud.filter((entry) => entry.available).length;
  return (
    <div style={{ marginTop: 20 }} data-testid="wizard-cloud-models">
      <div style={{ display: 'flex', alignItems: 'baseline', gap: 8, marginBottom: 8 }}>
        <span style={{ fontSize: 10, fontWeight: 600, letterSpacing: '0.08em', textTransform: 'uppercase', color: theme.textMuted }}>
          Cloud Models
        </span>
        {signedIn ? (
          <span
            data-testid="wizard-cloud-status"
            style={{ fontSize: 10, color: !checking && connected === cloudModelList.length ? green : theme.textDim }}
          >
            {checking ? 'checking connectivity...' : `${connected}/${cloudModelList.length} connected`}
          </span>
        ) : null}
      </div>
      <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, minmax(0, 1fr))', gap: 6 }}>
        {cloudModelList.map((model, index) => {
          const available = signedIn && cloud.some((entry) => entry.name === model.key && entry.available);
          const dotColour = !signedIn || checking ? theme.textDim : available ? green : theme.error;
          return (
            <div
              key={model.key}
              className="kestrune-wizard-cloud-chip"
              data-testid="wizard-cloud-chip"
              style={
                {
                  display: 'flex',
                  alignItems: 'center',
                  gap: 6,
                  minWidth: 0,
                  padding: '5px 8px',
                  borderRadius: 6,
                  border: `1px solid ${available ? `${green}40` : theme.border}`,
                  background: available ? `${green}0d` : 'transparent',
                  opacity: signedIn ? 1 : 0.4,
                  '--chip-opacity': signedIn ? 1 : 0.4,
                  animationDelay: `${(index * 0.03).toFixed(2)}s`,
                } as CSSProperties
              }
            >
              <span style={dotStyle(dotColour, false, 6)} />
              <span
                style={{
                  fontFamily: theme.fontMono,
                  fontSize: 9,
                  color: available ? theme.text : theme.textDim,
                  whiteSpace: 'nowrap',
                  overflow: 'hidden',
                  textOverflow: 'ellipsis',
                }}
              >
                {model.displayName}
              </span>
            </div>
          );
        })}
      </div>
    </div>
  );
}

export function AgentsStep({ detectedAdapters, scanning, scanDone, signedIn, onRescan, onBack, onContinue }: AgentsStepProps) {
  const count = localCliCount(detectedAdapters);
  return (
    <div>
      <h2 style={wizardStyles.heading}>Your AI agents</h2>
      <p style={wizardStyles.subtitle} data-testid="wizard-agents-detected">
        Kestrune works with locally installed agent CLIs.{detectionText(scanning, scanDone, count)}
      </p>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 8, marginTop: 20 }}>
        {localAdapterIds.map((cli, index) => (
          <CliRow
            key={cli}
            cli={cli}
            entry={detectedAdapters.find((adapter) => adapter.name === cli)}
            scanning={scanning}
            index={index}
          />
        ))}
      </div>
      {scanDone && count === 0 ? <CustomPathForm onSaved={onRescan} /> : null}
      {isWindows() ? (
        <div style={{ marginTop: 16 }}>
          <WslPanel />
        </div>
      ) : null}
      <CloudModels adapters={detectedAdapters} signedIn={signedIn} />
      <div style={{ textAlign: 'center', marginTop: 16 }}>
        <button
          type="button"
          data-testid="wizard-refresh-adapters"
          disabled={scanning}
          style={enabledLook({ ...wizardStyles.secondary, ...wizardStyles.small }, !scanning)}
          onClick={onRescan}
        >
          {scanning ? 'Scanning...' : 'Refresh agents'}
        </button>
      </div>
      <div style={wizardStyles.buttonRow}>
        <button type="button" style={{ ...wizardStyles.secondary, ...wizardStyles.backButton }} onClick={onBack}>
          Back
        </button>
        <button
          type="button"
          data-testid="wizard-agents-continue"
          style={{ ...wizardStyles.primary, ...wizardStyles.forwardButton }}
          onClick={onContinue}
        >
          {continueLabel(count)}
        </button>
      </div>
    </div>
  );
}
