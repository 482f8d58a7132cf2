// The bar's body after a mission failed or was stopped: why, a retry on another installed agent,
// the way to the settings, and Close.
import { useEffect, useState } from 'react';
import { adapterColor } from '../../shell/displayHelpers';
import { navigateEvent } from '../../shell/pageEvents';
import { type MissionRunState, useActiveRun, useMissionStore } from '../../shell/missionStore';
import { asRecord } from '../../shell/records/fields';
import { theme } from '../../shell/theme';
import { availableAdapters, postMission } from './missionRequests';
import { answerErrorText } from '../../shell/errorText';

/** The retry's body: the run's request on `adapter`, with its project and files when it has them. */
export function retryBody(run: MissionRunState, adapter: string): Record<string, unknown> {
  const body: Record<string, unknown> = {
    intent: run.intent,
    mode: run.mode,
    contextInherit: run.contextInherited,
    sandboxWrite: run.sandboxWrite,
    adapter,
  };
  // The sidecar refuses a write run without its project; the files belong to that project.
  if (run.projectId) {
    if (run.attachments.length > 0) body.attachments = [...run.attachments];
    body.projectId = run.projectId;
  }
  return body;
}

const buttonStyle = (color: string) => ({
  background: 'none',
  border: `1px solid ${color}50`,
  color,
  borderRadius: 6,
  padding: '5px 12px',
  fontSize: 12,
  cursor: 'pointer',
});

export function MissionFailedPanel({ onClose }: { onClose: () => void }) {
  const run = useActiveRun();
  const [retryList, setRetryList] = useState<string[]>([]);
  const [retryError, setRetryError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    void availableAdapters().then((available) => live && setRetryList(available));
    return () => {
      live = false;
    };
  }, []);

  const retry = async (adapter: string) => {
    setRetryError(null);
    const store = useMissionStore.getState();
    store.setAdapter(adapter);
    const current = store.tabs.find((tab) => tab.id === store.activeTabId)?.run ?? run;
    try {
      const response = await postMission(retryBody(current, adapter));
      const answer = asRecord(await response.json());
      if (typeof answer?.id === 'string' && answer.id !== '') {
        useMissionStore.getState().startMission(answer.id);
        // The run may have gone to another agent than the one asked (the demo agent in its place).
        if (typeof answer.assignedAdapter === 'string') useMissionStore.getState().updateRunAdapter(answer.assignedAdapter);
        return;
      }
      setRetryError(answerErrorText(answer, `Could not start the mission on ${adapter}.`));
    } catch {
      setRetryError(`Could not start the mission on ${adapter}.`);
    }
  };

  return (
    <div data-testid="mission-failed-panel" style={{ padding: 16 }}>
      <div style={{ color: theme.error, fontWeight: 600, fontSize: 14 }}>Mission failed</div>
      <div
        data-testid="mission-error-message"
        style={{
          marginTop: 10,
          padding: '10px 12px',
          borderRadius: 8,
          background: `${theme.error}10`,
          border: `1px solid ${theme.error}30`,
          color: theme.text,
          fontSize: 13,
          whiteSpace: 'pre-wrap',
        }}
      >
        {run.errorMessage ?? 'An unknown error occurred.'}
      </div>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8, flexWrap: 'wrap', marginTop: 14 }}>
        {retryList
          .filter((adapter) => adapter !== run.adapter)
          .map((adapter) => (
            <button key={adapter} type="button" style={buttonStyle(adapterColor(adapter))} onClick={() => void retry(adapter)}>
              {`Try with ${adapter}`}
            </button>
          ))}
        <button
          type="button"
          style={buttonStyle(theme.textMuted)}
          onClick={() => window.dispatchEvent(new CustomEvent(navigateEvent, { detail: 'settings' }))}
        >
          Open Settings
        </button>
        {retryError !== null && (
          <span role="alert" style={{ color: theme.error, fontSize: 12 }}>
            {retryError}
          </span>
        )}
        <span style={{ flex: 1 }} />
        <button type="button" style={buttonStyle(theme.textMuted)} onClick={onClose}>
          Close
        </button>
      </div>
    </div>
  );
}
