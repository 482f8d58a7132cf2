// The agent flow: each goal's pipeline as a graph of its specifications and tasks, active goals or
// finished ones, and a form that creates a goal.
import { useCallback, useEffect, useRef, useState } from 'react';
import { theme } from '../../shell/theme';
import { createGoal, type FlowFilter, type FlowGoal, filterGoals, loadFlowGoals } from './flowModel';
import { GoalFlow } from './FlowParts';
import { EmptyStateMark } from '../shared/EmptyStateMark';

const input = {
  padding: '8px 12px',
  borderRadius: 8,
  border: `1px solid ${theme.border}`,
  background: theme.bg,
  color: theme.text,
  fontSize: 13,
  fontFamily: theme.fontSans,
  minWidth: 0,
} as const;

function FilterPill({ label, selected, onClick }: { label: string; selected: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onClick}
      style={{
        padding: '5px 14px',
        borderRadius: 999,
        border: `1px solid ${selected ? theme.accent : theme.border}`,
        background: selected ? theme.accent : 'transparent',
        color: selected ? '#000' : theme.textMuted,
        fontWeight: selected ? 700 : 400,
        fontSize: 12,
        cursor: 'pointer',
      }}
    >
      {label}
    </button>
  );
}

function FlowEmptyState({ filter }: { filter: FlowFilter }) {
  const [title, line] =
    filter === 'active'
      ? ['No active goals', 'Create a goal above to decompose it into specs and tasks for your agents.']
      : ['No completed goals', 'Completed and archived goals will appear here.'];
  return (
    <div style={{ display: 'flex', flexDirection: 'column', alignItems: 'center', gap: 10, padding: '48px 16px', textAlign: 'center' }}>
      <EmptyStateMark letters="Af" />
      <h2 style={{ margin: 0, color: theme.text, fontSize: 16 }}>{title}</h2>
      <p style={{ margin: 0, maxWidth: 280, color: theme.textDim, fontSize: 13, lineHeight: 1.5 }}>{line}</p>
    </div>
  );
}

export default function Agentflow() {
  const [goals, setGoals] = useState<FlowGoal[]>([]);
  const [filter, setFilter] = useState<FlowFilter>('active');
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const [createError, setCreateError] = useState<string | null>(null);
  const [creating, setCreating] = useState(false);
  const loads = useRef(0);
  const shown = useRef(true);

  // Only the newest load may replace the list, and only once it is whole.
  const load = useCallback(() => {
    const number = ++loads.current;
    loadFlowGoals().then(
      (built) => {
        if (shown.current && number === loads.current) setGoals(built);
      },
      () => undefined,
    );
  }, []);

  useEffect(() => {
    shown.current = true;
    load();
    return () => {
      shown.current = false;
    };
  }, [load]);

  const create = async () => {
    if (title.trim() === '' || creating) return;
    setCreating(true);
    const error = await createGoal(title, description);
    if (!shown.current) return;
    setCreating(false);
    setCreateError(error);
    if (error !== null) return;
    setTitle('');
    setDescription('');
    load();
  };

  const shownGoals = filterGoals(goals, filter);
  return (
    <div data-testid="agentflow-view" style={{ flex: 1, height: '100%', overflowY: 'auto', background: theme.bg, fontFamily: theme.fontSans }}>
      <div style={{ display: 'flex', flexDirection: 'column', gap: 16, padding: 20, maxWidth: 1200, margin: '0 auto' }}>
        <div style={{ display: 'flex', gap: 8 }}>
          <FilterPill label="Active" selected={filter === 'active'} onClick={() => setFilter('active')} />
          <FilterPill label="History" selected={filter === 'history'} onClick={() => setFilter('history')} />
        </div>
        <div style={{ padding: 12, borderRadius: 12, background: theme.surface, border: `1px solid ${theme.border}` }}>
          <div style={{ display: 'flex', flexWrap: 'wrap', gap: 8, alignItems: 'center' }}>
            <input
              aria-label="Goal title"
              placeholder="New goal title..."
              value={title}
              onChange={(event) => setTitle(event.target.value)}
              style={{ ...input, flex: '1 1 160px' }}
            />
            <input
              aria-label="Goal description"
              placeholder="Description..."
              value={description}
              onChange={(event) => setDescription(event.target.value)}
              style={{ ...input, flex: '2 1 320px' }}
            />
            <button
              type="button"
              onClick={() => void create()}
              disabled={creating}
              style={{
                padding: '8px 20px',
                borderRadius: 999,
                border: 'none',
                background: theme.accent,
                color: '#fff',
                fontWeight: 600,
                fontSize: 13,
                cursor: creating ? 'default' : 'pointer',
              }}
            >
              Create
            </button>
          </div>
          {createError && (
            <div role="alert" style={{ marginTop: 8, color: theme.error, fontSize: 12 }}>
              {createError}
            </div>
          )}
        </div>
        {shownGoals.length === 0 ? (
          <FlowEmptyState filter={filter} />
        ) : (
          shownGoals.map((goal) => <GoalFlow key={goal.id} goal={goal} />)
        )}
      </div>
    </div>
  );
}
