// The library of imported research papers: filtered by status, searched locally, opened one at a
// time, and the import dialog.
import { useEffect, useRef, useState } from 'react';
import PaperImportModal from '../../../goals/PaperImportModal';
import { apiFetch } from '../../../shell/apiFetch';
import { modKeyLabel } from '../../../shell/displayHelpers';
import { navigateEvent } from '../../../shell/pageEvents';
import { theme } from '../../../shell/theme';
import { type Paper, type PaperFilter, paperFilters, paperMatchesQuery } from './paperFormat';
import { PaperCard } from './PaperPieces';
import { PaperDetail } from './PaperDetail';
import { filterButton, ListEmptyState } from '../recordListParts';

const listLimit = 100;

function navigate(view: string) {
  window.dispatchEvent(new CustomEvent(navigateEvent, { detail: view }));
}

export default function Papers() {
  const [papers, setPapers] = useState<Paper[]>([]);
  const [total, setTotal] = useState(0);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<PaperFilter>('all');
  const [selected, setSelected] = useState<Paper | null>(null);
  const [importOpen, setImportOpen] = useState(false);
  const filterRef = useRef<PaperFilter>('all');
  // A slower answer to an earlier load must not replace the list of the latest one.
  const latestLoad = useRef(0);

  const loadPapers = async () => {
    const load = ++latestLoad.current;
    const query = new URLSearchParams({ limit: String(listLimit) });
    if (filterRef.current !== 'all') query.set('status', filterRef.current);
    setLoading(true);
    try {
      const answer = await apiFetch(`/api/papers?${query}`);
      let list: Paper[] = [];
      let count = 0;
      if (answer.ok) {
        const body = (await answer.json()) as { data?: unknown; total?: unknown };
        list = Array.isArray(body?.data) ? (body.data as Paper[]) : [];
        count = typeof body?.total === 'number' ? body.total : 0;
      }
      if (load !== latestLoad.current) return;
      setPapers(list);
      setTotal(count);
    } catch {
      // The last list stays.
    }
    if (load === latestLoad.current) setLoading(false);
  };

  useEffect(() => {
    void loadPapers();
  }, []);

  const chooseFilter = (chosen: PaperFilter) => {
    filterRef.current = chosen;
    setFilter(chosen);
    void loadPapers();
  };

  const importDialog = (
    <PaperImportModal
      open={importOpen}
      onClose={() => {
        setImportOpen(false);
        void loadPapers();
      }}
      onNavigate={navigate}
    />
  );

  if (selected) {
    return (
      <div data-testid="papers-view" style={{ padding: 24, maxWidth: 900 }}>
        <PaperDetail
          paper={selected}
          onBack={() => {
            setSelected(null);
            void loadPapers();
          }}
          onChanged={() => void loadPapers()}
        />
        {importDialog}
      </div>
    );
  }

  const shown = papers.filter((paper) => paperMatchesQuery(paper, search));
  const searching = search !== '';
  return (
    <div data-testid="papers-view" style={{ padding: 24, maxWidth: 900 }}>
      <div style={{ display: 'flex', justifyContent: 'space-between', alignItems: 'flex-start', gap: 12 }}>
        <div>
          <h2 style={{ margin: 0, fontSize: 20, fontWeight: 600, color: theme.text }}>Papers</h2>
          <div data-testid="papers-subtitle" style={{ fontSize: 12, color: theme.textMuted, marginTop: 4 }}>
            Research paper library.{total > 0 ? ` ${total} imported.` : ''}
          </div>
        </div>
        <button
          type="button"
          data-testid="papers-import"
          onClick={() => setImportOpen(true)}
          style={{
            background: theme.accent,
            color: '#000',
            border: 'none',
            borderRadius: 6,
            padding: '7px 14px',
            fontSize: 12,
            fontWeight: 600,
            cursor: 'pointer',
          }}
        >
          Import Paper
        </button>
      </div>
      <input
        data-testid="papers-search"
        value={search}
        onChange={(event) => setSearch(event.target.value)}
        placeholder="Search title, authors, abstract..."
        style={{
          width: '100%',
          boxSizing: 'border-box',
          marginTop: 16,
          background: theme.bgSubtle,
          border: `1px solid ${theme.border}`,
          borderRadius: 6,
          color: theme.text,
          fontSize: 13,
          padding: '8px 10px',
        }}
      />
      <div style={{ display: 'flex', gap: 6, margin: '12px 0 16px' }}>
        {paperFilters.map((each) => (
          <button
            key={each.id}
            type="button"
            data-testid={`papers-filter-${each.id}`}
            style={filterButton(filter === each.id)}
            onClick={() => chooseFilter(each.id)}
          >
            {each.label}
          </button>
        ))}
      </div>
      {loading ? (
        <div style={{ fontSize: 12, color: theme.textMuted }}>Loading papers...</div>
      ) : shown.length === 0 ? (
        <ListEmptyState
          testId="papers-empty"
          mark="Pa"
          title={searching ? 'No matches' : 'No papers imported yet'}
          hint={
            searching
              ? 'Try adjusting your query or clearing the search.'
              : `Use ${modKeyLabel}+K and select "Import Research Paper" to get started.`
          }
        />
      ) : (
        shown.map((paper) => <PaperCard key={paper.id} paper={paper} onOpen={() => setSelected(paper)} />)
      )}
      {importDialog}
    </div>
  );
}
