// One searchable list of what happened: the audit record and the agents' transcripts, as the
// sidecar keeps them. It asks again only when the search or a filter changes.
import { useEffect, useRef, useState } from 'react';
import { apiFetch } from '../shell/apiFetch';
import { apiJson } from '../shell/apiJson';
import { adapterColor } from '../shell/displayHelpers';
import { asRecord, listOf, number } from '../shell/records/fields';
import { theme } from '../shell/theme';
import {
  activityAge,
  activityAgents,
  type ActivityEntry,
  activityPath,
  type ActivitySource,
  activityTitle,
  readActivityEntry,
} from './activity/activityEntries';

export const searchPauseMs = 300;

function FilterButton({ label, chosen, color, onPress }: { label: string; chosen: boolean; color: string; onPress: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={chosen}
      onClick={onPress}
      style={{
        padding: '4px 10px',
        borderRadius: 6,
        fontSize: 11,
        cursor: 'pointer',
        background: chosen ? theme.surfaceHover : 'transparent',
        border: `1px solid ${chosen ? theme.borderHover : theme.border}`,
        fontWeight: chosen ? 700 : 400,
        color,
      }}
    >
      {label}
    </button>
  );
}

function ActivityRow({ entry }: { entry: ActivityEntry }) {
  const badge = entry.source === 'audit' ? theme.accent : theme.gemini;
  return (
    <div data-testid="activity-row" style={{ display: 'flex', gap: 14, padding: '10px 20px', borderBottom: `1px solid ${theme.border}` }}>
      <div style={{ width: 90, flexShrink: 0, display: 'flex', flexDirection: 'column', alignItems: 'flex-end', gap: 4 }}>
        <span style={{ padding: '1px 6px', borderRadius: 4, fontSize: 10, color: badge, background: `${badge}18` }}>{entry.source}</span>
        {entry.adapter && <span style={{ fontSize: 10, color: adapterColor(entry.adapter) }}>{entry.adapter}</span>}
      </div>
      <div style={{ flex: 1, minWidth: 0 }}>
        <div style={{ display: 'flex', alignItems: 'baseline', gap: 10 }}>
          <span style={{ fontSize: 13, fontWeight: 600, color: theme.text }}>{activityTitle(entry)}</span>
          <span style={{ fontSize: 11, color: theme.textDim }}>{activityAge(entry.ts)}</span>
          {entry.entityId && <span style={{ fontFamily: theme.fontMono, fontSize: 10, color: theme.textDim }}>{entry.entityId.slice(0, 12)}</span>}
        </div>
        <div
          style={{
            marginTop: 3,
            fontSize: 12,
            color: theme.textMuted,
            display: '-webkit-box',
            WebkitLineClamp: 3,
            WebkitBoxOrient: 'vertical',
            overflow: 'hidden',
            overflowWrap: 'anywhere',
          }}
        >
          {entry.content}
        </div>
      </div>
    </div>
  );
}

export default function Activity() {
  const [field, setField] = useState('');
  const [search, setSearch] = useState('');
  const [source, setSource] = useState<ActivitySource>('all');
  const [agent, setAgent] = useState('');
  const [entries, setEntries] = useState<ActivityEntry[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);
  const latest = useRef(0);

  useEffect(() => {
    const pause = setTimeout(() => setSearch(field), searchPauseMs);
    return () => clearTimeout(pause);
  }, [field]);

  useEffect(() => {
    // Only the newest request's answer is shown: a slower answer to an older search is dropped.
    const request = ++latest.current;
    setLoading(true);
    void (async () => {
      try {
        const answer = await apiJson(await apiFetch(activityPath({ search, source, agent })));
        if (request !== latest.current) return;
        if (answer.ok) {
          setEntries(listOf(answer.data, 'data', readActivityEntry));
          setTotal(number(asRecord(answer.data) ?? {}, 'total', 0));
        }
      } catch {
        // A failed request keeps the last list.
      }
      if (request === latest.current) setLoading(false);
    })();
  }, [search, source, agent]);

  return (
    <div data-testid="activity-view" style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0, height: '100%' }}>
      <header style={{ display: 'flex', alignItems: 'center', gap: 12, flexWrap: 'wrap', padding: '14px 20px', borderBottom: `1px solid ${theme.border}` }}>
        <input
          value={field}
          onChange={(event) => setField(event.target.value)}
          placeholder="Search activity..."
          style={{ width: 240, padding: '6px 10px', borderRadius: 8, background: theme.surface, border: `1px solid ${theme.border}`, color: theme.text, fontSize: 12 }}
        />
        <div style={{ display: 'flex', gap: 4 }}>
          {(['all', 'audit', 'transcript'] as const).map((choice) => (
            <FilterButton key={choice} label={choice} chosen={source === choice} color={source === choice ? theme.text : theme.textMuted} onPress={() => setSource(choice)} />
          ))}
        </div>
        <div style={{ display: 'flex', gap: 4 }}>
          <FilterButton label="all agents" chosen={agent === ''} color={theme.textMuted} onPress={() => setAgent('')} />
          {activityAgents.map((choice) => (
            <FilterButton key={choice} label={choice} chosen={agent === choice} color={adapterColor(choice)} onPress={() => setAgent(choice)} />
          ))}
        </div>
        <span data-testid="activity-total" style={{ marginLeft: 'auto', fontSize: 11, color: theme.textMuted }}>{`${total} total entries`}</span>
      </header>
      <div style={{ flex: 1, overflowY: 'auto' }}>
        {loading && <div style={{ padding: '10px 20px', fontSize: 12, color: theme.textMuted }}>Loading...</div>}
        {!loading && entries.length === 0 ? (
          <div data-testid="activity-empty" style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 8, padding: '80px 20px' }}>
            <span style={{ width: 40, height: 40, borderRadius: 8, display: 'flex', alignItems: 'center', justifyContent: 'center', background: theme.accentDim, color: theme.accent, fontWeight: 700 }}>
              Ac
            </span>
            <div style={{ fontSize: 14, fontWeight: 600, color: theme.text }}>{search !== '' ? 'No results' : 'No activity yet'}</div>
            <div style={{ fontSize: 12, color: theme.textMuted }}>
              {search !== '' ? `No results for "${search}".` : 'Create a goal or import a session to start seeing activity here.'}
            </div>
          </div>
        ) : (
          entries.map((entry) => <ActivityRow key={entry.id} entry={entry} />)
        )}
      </div>
    </div>
  );
}
