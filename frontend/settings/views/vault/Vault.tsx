// The record of finished work: the replay files of tasks with their decision timelines, and the
// recent missions with their results. It only reads.
import { type CSSProperties, useEffect, useRef, useState } from 'react';
import { apiFetch } from '../../../shell/apiFetch';
import { pathSegment } from '../../../shell/apiPath';
import { theme } from '../../../shell/theme';
import { DecisionTimeline } from './DecisionTimeline';
import { centred, emptyTile, MissionsTab } from './MissionsTab';
import { type MissionResult, type ReplayFile, replayTokenText } from './vaultFormat';

type Tab = 'replays' | 'missions';

/** The JSON body of an answer with a success status; undefined for anything else. */
async function successBody(request: Promise<Response>): Promise<unknown> {
  try {
    const answer = await request;
    if (!answer.ok) return undefined;
    return (await answer.json()) as unknown;
  } catch {
    return undefined;
  }
}

function dataList<T>(body: unknown): T[] | undefined {
  if (!body || typeof body !== 'object') return undefined;
  const data = (body as { data?: unknown }).data;
  return Array.isArray(data) ? (data as T[]) : [];
}

const tabButton = (chosen: boolean): CSSProperties => ({
  background: chosen ? theme.surface : 'transparent',
  color: chosen ? theme.text : theme.textDim,
  border: 'none',
  borderRadius: 6,
  padding: '5px 14px',
  fontSize: 12,
  cursor: 'pointer',
});

function ReplayHeader({ replay }: { replay: ReplayFile }) {
  const decisions = Array.isArray(replay.decisions) ? replay.decisions : [];
  return (
    <div style={{ marginBottom: 16 }}>
      <div data-testid="replay-title" style={{ fontSize: 16, fontWeight: 600, color: theme.text }}>
        {replay.task?.title}
      </div>
      <div data-testid="replay-context" style={{ fontSize: 12, color: theme.textMuted, marginTop: 4 }}>
        Goal: {replay.task?.goalTitle} -- Stage: {replay.pipeline?.stage} -- Agent: {replay.pipeline?.agent}
      </div>
      <div data-testid="replay-summary" style={{ fontSize: 12, fontFamily: theme.fontMono, color: theme.textMuted, marginTop: 4 }}>
        {decisions.length} decisions -- {replayTokenText(replay.pipeline)}
      </div>
    </div>
  );
}

export default function Vault() {
  const [tab, setTab] = useState<Tab>('replays');
  const [replays, setReplays] = useState<Array<{ id: string }>>([]);
  const [replay, setReplay] = useState<ReplayFile | null>(null);
  const [replayLoading, setReplayLoading] = useState(false);
  const [missions, setMissions] = useState<MissionResult[]>([]);
  const [missionsLoading, setMissionsLoading] = useState(false);
  const [mission, setMission] = useState<MissionResult | null>(null);
  // Only the latest pick's answer counts, so the replay shown is the one picked last.
  const replayPick = useRef(0);
  const missionsRead = useRef(0);

  useEffect(() => {
    void successBody(apiFetch('/api/replay')).then((body) => setReplays(dataList<{ id: string }>(body) ?? []));
  }, []);

  const openReplay = async (id: string) => {
    const pick = ++replayPick.current;
    setReplayLoading(true);
    const body = await successBody(apiFetch(`/api/replay/${pathSegment(id)}`));
    if (pick !== replayPick.current) return;
    if (body && typeof body === 'object') setReplay(body as ReplayFile);
    setReplayLoading(false);
  };

  const chooseMissions = async () => {
    setTab('missions');
    const read = ++missionsRead.current;
    setMissionsLoading(true);
    const list = dataList<MissionResult>(await successBody(apiFetch('/api/missions?limit=50')));
    if (read !== missionsRead.current) return;
    if (list) setMissions(list);
    setMissionsLoading(false);
  };

  return (
    <div data-testid="vault-view" style={{ display: 'flex', flexDirection: 'column', height: '100%', minHeight: 0 }}>
      <div
        style={{
          display: 'flex',
          alignItems: 'center',
          justifyContent: 'space-between',
          padding: '14px 20px',
          borderBottom: `1px solid ${theme.border}`,
        }}
      >
        <h2 style={{ margin: 0, fontSize: 18, fontWeight: 600, color: theme.text }}>Vault</h2>
        <div style={{ display: 'flex', gap: 2, background: theme.bgSubtle, borderRadius: 8, padding: 2 }}>
          <button type="button" data-testid="vault-tab-replays" style={tabButton(tab === 'replays')} onClick={() => setTab('replays')}>
            Replays
          </button>
          <button type="button" data-testid="vault-tab-missions" style={tabButton(tab === 'missions')} onClick={() => void chooseMissions()}>
            Missions
          </button>
        </div>
      </div>
      {tab === 'replays' ? (
        <div style={{ display: 'flex', flex: 1, minHeight: 0 }}>
          <div style={{ width: 300, flexShrink: 0, overflowY: 'auto', borderRight: `1px solid ${theme.border}`, padding: 12 }}>
            <div style={{ fontSize: 12, fontWeight: 600, color: theme.textMuted, marginBottom: 8 }}>Replay Files</div>
            {replays.length === 0 ? (
              <div data-testid="vault-replays-empty" style={{ padding: 16, textAlign: 'center' }}>
                <div style={emptyTile}>Vt</div>
                <div style={{ fontSize: 13, color: theme.text, marginTop: 10 }}>No replay files yet</div>
                <div style={{ fontSize: 12, color: theme.textMuted, marginTop: 4 }}>
                  Complete a task to generate a replay file for review.
                </div>
              </div>
            ) : (
              replays.map((entry) => {
                const open = replay?.task?.id === entry.id;
                return (
                  <div
                    key={entry.id}
                    data-testid="vault-replay-entry"
                    data-open={open ? 'true' : 'false'}
                    onClick={() => void openReplay(entry.id)}
                    style={{
                      fontFamily: theme.fontMono,
                      fontSize: 11,
                      color: theme.text,
                      padding: '6px 8px',
                      borderRadius: 4,
                      cursor: 'pointer',
                      marginBottom: 2,
                      background: open ? theme.surfaceHover : 'transparent',
                      border: `1px solid ${open ? theme.border : 'transparent'}`,
                      overflow: 'hidden',
                      textOverflow: 'ellipsis',
                    }}
                  >
                    {entry.id}
                  </div>
                );
              })
            )}
          </div>
          <div style={{ flex: 1, overflowY: 'auto', padding: replay && !replayLoading ? 20 : 0 }}>
            {replayLoading ? (
              <div style={{ padding: 20, fontSize: 12, color: theme.textMuted }}>Loading...</div>
            ) : replay ? (
              <>
                <ReplayHeader replay={replay} />
                <DecisionTimeline key={replay.task?.id} decisions={Array.isArray(replay.decisions) ? replay.decisions : []} />
              </>
            ) : (
              <div style={centred}>
                <div style={{ fontSize: 15, fontWeight: 600, color: theme.text }}>Vault</div>
                <div style={{ fontSize: 12, color: theme.textMuted, marginTop: 6 }}>Select a replay file to view its timeline.</div>
              </div>
            )}
          </div>
        </div>
      ) : (
        <MissionsTab missions={missions} loading={missionsLoading} chosen={mission} onChoose={setMission} />
      )}
    </div>
  );
}
