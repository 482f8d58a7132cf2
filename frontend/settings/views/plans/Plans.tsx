// The plans drawn up from missions and papers, filtered by status, and one plan's page.
import { useEffect, useRef, useState } from 'react';
import { apiFetch } from '../../../shell/apiFetch';
import { theme } from '../../../shell/theme';
import { filterLabel, type Plan, type PlanFilter, planFilters } from './planFormat';
import { PlanCard } from './PlanPieces';
import { PlanDetail } from './PlanDetail';
import { filterButton, ListEmptyState } from '../recordListParts';

export default function Plans() {
  const [plans, setPlans] = useState<Plan[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);
  const [selected, setSelected] = useState<Plan | null>(null);
  const [filter, setFilter] = useState<PlanFilter>('active');
  // A slower answer to an earlier filter must not replace the list of the latest one.
  const latestLoad = useRef(0);

  const loadPlans = async (chosen: PlanFilter) => {
    const load = ++latestLoad.current;
    setLoading(true);
    try {
      const query = chosen === 'all' ? '' : `?${new URLSearchParams({ status: chosen })}`;
      const answer = await apiFetch(`/api/plans${query}`);
      const body = (await answer.json()) as { data?: unknown; total?: unknown };
      if (load !== latestLoad.current) return;
      setPlans(Array.isArray(body?.data) ? (body.data as Plan[]) : []);
      setTotal(typeof body?.total === 'number' ? body.total : 0);
    } catch {
      // The last list stays.
    }
    if (load === latestLoad.current) setLoading(false);
  };

  useEffect(() => {
    void loadPlans('active');
  }, []);

  if (selected) {
    return (
      <div data-testid="plans-view" style={{ padding: 24, maxWidth: 900 }}>
        <PlanDetail
          plan={selected}
          onBack={() => {
            setSelected(null);
            void loadPlans(filter);
          }}
        />
      </div>
    );
  }

  return (
    <div data-testid="plans-view" style={{ padding: 24, maxWidth: 900 }}>
      <h2 style={{ margin: 0, fontSize: 20, fontWeight: 600, color: theme.text }}>Plans</h2>
      <div data-testid="plans-subtitle" style={{ fontSize: 12, color: theme.textMuted, marginTop: 4 }}>
        Mission-derived step-by-step plans. {total > 0 ? `${total} total.` : ''}
      </div>
      <div style={{ display: 'flex', gap: 6, margin: '16px 0' }}>
        {planFilters.map((each) => (
          <button
            key={each}
            type="button"
            data-testid={`plans-filter-${each}`}
            style={filterButton(filter === each)}
            onClick={() => {
              setFilter(each);
              void loadPlans(each);
            }}
          >
            {filterLabel(each)}
          </button>
        ))}
      </div>
      {loading ? (
        <div style={{ fontSize: 12, color: theme.textMuted }}>Loading plans...</div>
      ) : plans.length === 0 ? (
        <ListEmptyState
          testId="plans-empty"
          mark="Pl"
          title="No plans yet"
          hint='Complete a mission and click "Create Plan" to generate a step-by-step execution plan.'
        />
      ) : (
        plans.map((plan) => <PlanCard key={plan.id} plan={plan} onOpen={() => setSelected(plan)} />)
      )}
    </div>
  );
}
