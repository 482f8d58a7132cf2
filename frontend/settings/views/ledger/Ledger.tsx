// The observatory: what the agents spent and how the pipeline performed over a chosen period,
// with the tool activity and the active project's dark code beside it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { theme } from '../../../shell/theme';
import { useUIStore } from '../../../shell/uiStore';
import { DarkCodePanel, type DarkCodeData } from './DarkCodePanel';
import { type LedgerRange, ledgerRanges } from './ledgerFormat';
import { loadActivity, loadDarkCode, loadOverview } from './ledgerLoads';
import { LedgerOverview } from './LedgerOverview';
import type { LedgerOverviewData } from './ledgerTypes';
import { type ToolActivity, ToolActivityPanel } from './ToolActivityPanel';

type LedgerTab = 'overview' | 'activity' | 'dark-code';

const tabs: ReadonlyArray<{ id: LedgerTab; label: string }> = [
  { id: 'overview', label: 'Overview' },
  { id: 'activity', label: 'Activity & Permissions' },
  { id: 'dark-code', label: 'Dark Code' },
];

const noOverview: LedgerOverviewData = {
  summary: null,
  metrics: null,
  insights: [],
  goalSpend: [],
  stageSpend: [],
  cost: null,
  efficiency: null,
};
const noDarkCode: DarkCodeData = { ratio: null, files: [], adapters: [], trend: [] };

/** Numbers each load so that only the latest one's answer is applied. */
function useLatestLoad() {
  const latest = useRef(0);
  return useCallback(() => {
    const ticket = ++latest.current;
    return () => ticket === latest.current;
  }, []);
}

export default function Ledger() {
  const [range, setRange] = useState<LedgerRange>('1d');
  const [tab, setTab] = useState<LedgerTab>('overview');
  const [overview, setOverview] = useState<LedgerOverviewData>(noOverview);
  const [overviewLoading, setOverviewLoading] = useState(true);
  const [activity, setActivity] = useState<ToolActivity | null>(null);
  const [activityLoading, setActivityLoading] = useState(false);
  const [darkCode, setDarkCode] = useState<DarkCodeData>(noDarkCode);
  const [darkLoading, setDarkLoading] = useState(false);
  const activeProjectId = useUIStore((state) => state.activeProjectId);
  const startOverview = useLatestLoad();
  const startActivity = useLatestLoad();
  const startDarkCode = useLatestLoad();

  useEffect(() => {
    const current = startOverview();
    setOverviewLoading(true);
    void loadOverview(range).then((data) => {
      if (!current()) return;
      if (data) setOverview(data);
      setOverviewLoading(false);
    });
  }, [range, startOverview]);

  const chooseTab = (next: LedgerTab) => {
    setTab(next);
    if (next === 'activity') {
      const current = startActivity();
      setActivityLoading(true);
      void loadActivity().then((answer) => {
        if (!current()) return;
        if (answer) setActivity(answer);
        setActivityLoading(false);
      });
    }
  };

  useEffect(() => {
    if (tab !== 'dark-code' || !activeProjectId) return;
    const current = startDarkCode();
    setDarkLoading(true);
    void loadDarkCode(activeProjectId).then((data) => {
      if (!current()) return;
      setDarkCode(data);
      setDarkLoading(false);
    });
  }, [tab, activeProjectId, startDarkCode]);

  return (
    <div data-testid="observatory-view" style={{ height: '100%', overflowY: 'auto' }}>
      <div style={{ maxWidth: 1100, margin: '0 auto', padding: 24 }}>
        <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'center', marginBottom: 16 }}>
          <h2 style={{ margin: 0, fontSize: 18, fontWeight: 600, color: theme.text }}>Observatory</h2>
          <div style={{ display: 'flex', gap: 6 }}>
            {ledgerRanges.map((entry) => {
              const chosen = entry.id === range;
              return (
                <button
                  key={entry.id}
                  type="button"
                  aria-label={entry.id}
                  aria-pressed={chosen}
                  data-testid={`observatory-range-${entry.id}`}
                  onClick={() => setRange(entry.id)}
                  style={{
                    padding: '5px 12px',
                    borderRadius: 6,
                    fontSize: 12,
                    cursor: 'pointer',
                    background: chosen ? theme.accent : 'transparent',
                    color: chosen ? '#000' : theme.textMuted,
                    fontWeight: chosen ? 700 : 400,
                    border: chosen ? `1px solid ${theme.accent}` : `1px solid ${theme.border}`,
                  }}
                >
                  {entry.label}
                </button>
              );
            })}
          </div>
        </div>
        <div role="tablist" style={{ display: 'flex', gap: 20, borderBottom: `1px solid ${theme.border}`, marginBottom: 16 }}>
          {tabs.map((entry) => {
            const chosen = entry.id === tab;
            return (
              <button
                key={entry.id}
                type="button"
                role="tab"
                aria-selected={chosen}
                data-testid={`observatory-tab-${entry.id}`}
                onClick={() => chooseTab(entry.id)}
                style={{
                  background: 'none',
                  border: 'none',
                  borderBottom: `2px solid ${chosen ? theme.accent : 'transparent'}`,
                  padding: '8px 0',
                  fontSize: 13,
                  cursor: 'pointer',
                  color: chosen ? theme.text : theme.textMuted,
                  fontWeight: chosen ? 600 : 400,
                }}
              >
                {entry.label}
              </button>
            );
          })}
        </div>
        {tab === 'overview' && <LedgerOverview data={overview} loading={overviewLoading} />}
        {tab === 'activity' && <ToolActivityPanel activity={activity} loading={activityLoading} />}
        {tab === 'dark-code' && (
          <DarkCodePanel data={darkCode} loading={darkLoading} hasProject={activeProjectId !== null} />
        )}
      </div>
    </div>
  );
}
