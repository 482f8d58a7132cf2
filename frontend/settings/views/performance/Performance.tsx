// How well each adapter does its work, the corrections agents are given, and recent ratings of
// their output. Read once when the view opens.
import { type CSSProperties, type ReactNode, useEffect, useRef, useState } from 'react';
import { apiFetch } from '../../../shell/apiFetch';
import { apiJson } from '../../../shell/apiJson';
import { pathSegment } from '../../../shell/apiPath';
import { adapterColor } from '../../../shell/displayHelpers';
import { theme } from '../../../shell/theme';
import { contextTrailText, effectivenessPercent, formatAverageTime } from './performanceFormat';

export interface AdapterPerformance {
  adapter: string;
  totalRuns?: number;
  completionRate?: number;
  rejectionRate?: number;
  avgTokensIn?: number;
  avgTokensOut?: number;
  avgDurationMs?: number;
}

export interface Correction {
  id: string;
  instruction: string;
  adapter?: string;
  source_review_id?: string;
  source_task_id?: string;
  exposure_count?: number;
  effectiveness_count?: number;
}

export interface CorrectionSource {
  resolved_review_comment?: string;
  resolved_task_title?: string;
  resolved_goal_title?: string;
  effectiveness_count?: number;
  exposure_count?: number;
  context_trail?: { review_id?: string; task_id?: string; goal_id?: string };
}

export interface OutputRating {
  id: string;
  adapter: string;
  rating: number;
  comment?: string;
  created_at: string;
}

const shownRatings = 10;

/** The body of a successful answer; undefined for any failure. */
async function successBody(response: Promise<Response>): Promise<unknown> {
  try {
    const answer = await response;
    if (!answer.ok) return undefined;
    const body = await apiJson(answer);
    return body.ok ? body.data : undefined;
  } catch {
    return undefined;
  }
}

function listOf<T>(body: unknown, key: string): T[] {
  const value = body && typeof body === 'object' ? (body as Record<string, unknown>)[key] : undefined;
  return Array.isArray(value) ? (value as T[]) : [];
}

function metricsList(body: unknown): AdapterPerformance[] {
  if (!body || typeof body !== 'object') return [];
  const { byAdapter, adapters } = body as { byAdapter?: unknown; adapters?: unknown };
  if (byAdapter && typeof byAdapter === 'object') return Object.values(byAdapter as Record<string, AdapterPerformance>);
  return Array.isArray(adapters) ? (adapters as AdapterPerformance[]) : [];
}

export function PerformanceCard({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section
      style={{
        background: theme.surface,
        border: `1px solid ${theme.border}`,
        borderRadius: 8,
        padding: 16,
        marginBottom: 16,
      }}
    >
      <h3 style={{ margin: '0 0 12px', fontSize: 14, fontWeight: 600, color: theme.text }}>{title}</h3>
      {children}
    </section>
  );
}

export function RateBar({ label, value, max, color }: { label: string; value: number; max: number; color: string }) {
  const width = max > 0 ? Math.min(100, (value / max) * 100) : 0;
  return (
    <div style={{ marginBottom: 8 }} data-testid="rate-bar">
      <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 12, marginBottom: 3 }}>
        <span style={{ color: theme.textMuted }}>{label}</span>
        <span style={{ fontFamily: theme.fontMono, color: theme.text }}>{value.toFixed(1)}%</span>
      </div>
      <div style={{ height: 6, background: theme.bgSubtle, borderRadius: 3, overflow: 'hidden' }}>
        <div
          data-testid="rate-bar-fill"
          style={{ width: `${width}%`, height: '100%', background: color, transition: 'width 300ms' }}
        />
      </div>
    </div>
  );
}

const caption: CSSProperties = { fontSize: 10, color: theme.textMuted, marginTop: 8, marginBottom: 2 };

export function CorrectionSourceDetails({ detail, onClose }: { detail: CorrectionSource; onClose: () => void }) {
  const effective = detail.effectiveness_count ?? 0;
  const exposures = detail.exposure_count ?? 0;
  const percent = effectivenessPercent(effective, exposures);
  const trail = contextTrailText(detail.context_trail);
  return (
    <div
      data-testid="correction-source-details"
      style={{ background: theme.bgSubtle, border: `1px solid ${theme.border}`, borderRadius: 6, padding: 12, marginBottom: 8 }}
    >
      <div style={{ display: 'flex', justifyContent: 'space-between', fontSize: 12, fontWeight: 600, color: theme.text }}>
        <span>Source Details</span>
        <button type="button" onClick={onClose} aria-label="Close source details" style={{ background: 'none', border: 'none', color: theme.textMuted, cursor: 'pointer' }}>
          x
        </button>
      </div>
      {detail.resolved_review_comment && (
        <>
          <div style={caption}>Review Comment</div>
          <div style={{ fontSize: 12, color: theme.text, background: theme.surface, padding: 6, borderRadius: 4 }}>
            {detail.resolved_review_comment}
          </div>
        </>
      )}
      {detail.resolved_task_title && (
        <>
          <div style={caption}>Task</div>
          <div style={{ fontSize: 12, color: theme.text }}>{detail.resolved_task_title}</div>
        </>
      )}
      {detail.resolved_goal_title && (
        <>
          <div style={caption}>Goal</div>
          <div style={{ fontSize: 12, color: theme.text }}>{detail.resolved_goal_title}</div>
        </>
      )}
      <div style={caption}>Effectiveness</div>
      <div data-testid="correction-effectiveness" style={{ fontSize: 12, color: percent >= 50 ? theme.success : theme.warn }}>
        {percent}% ({effective}/{exposures})
      </div>
      {trail && (
        <>
          <div style={caption}>Context Trail</div>
          <div data-testid="correction-context-trail" style={{ fontFamily: theme.fontMono, fontSize: 11, color: theme.textMuted }}>
            {trail}
          </div>
        </>
      )}
    </div>
  );
}

const chip = (color: string): CSSProperties => ({
  fontFamily: theme.fontMono,
  fontSize: 10,
  padding: '2px 6px',
  borderRadius: 4,
  color,
  background: `${color}22`,
});

const smallButton: CSSProperties = {
  background: 'none',
  border: `1px solid ${theme.border}`,
  borderRadius: 4,
  color: theme.textMuted,
  fontSize: 11,
  padding: '2px 8px',
  cursor: 'pointer',
};

export default function Performance() {
  const [metrics, setMetrics] = useState<AdapterPerformance[]>([]);
  const [corrections, setCorrections] = useState<Correction[]>([]);
  const [ratings, setRatings] = useState<OutputRating[]>([]);
  const [loading, setLoading] = useState(true);
  const [instruction, setInstruction] = useState('');
  const [adapter, setAdapter] = useState('');
  const [openId, setOpenId] = useState<string | null>(null);
  const [detail, setDetail] = useState<CorrectionSource | null>(null);
  const openRef = useRef<string | null>(null);

  useEffect(() => {
    void successBody(apiFetch('/api/performance/metrics')).then((body) => {
      setMetrics(metricsList(body));
      setLoading(false);
    });
    void successBody(apiFetch('/api/performance/corrections')).then((body) => setCorrections(listOf(body, 'data')));
    void successBody(apiFetch('/api/performance/ratings?limit=20')).then((body) => setRatings(listOf(body, 'data')));
  }, []);

  const addCorrection = async () => {
    const text = instruction.trim();
    if (text === '') return;
    const body: Record<string, string> = { instruction: text };
    if (adapter) body.adapter = adapter;
    const added = await successBody(
      apiFetch('/api/performance/corrections', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      }),
    );
    if (!added || typeof added !== 'object') return;
    setCorrections((list) => [added as Correction, ...list]);
    setInstruction('');
    setAdapter('');
  };

  const deactivateCorrection = async (id: string) => {
    try {
      const answer = await apiFetch(`/api/performance/corrections/${pathSegment(id)}`, { method: 'DELETE' });
      // Kept until the sidecar confirms: a correction still put into prompts must stay listed.
      if (!answer.ok) return;
    } catch {
      return;
    }
    setCorrections((list) => list.filter((correction) => correction.id !== id));
    if (openRef.current === id) {
      openRef.current = null;
      setOpenId(null);
      setDetail(null);
    }
  };

  const toggleCorrectionSource = async (id: string) => {
    setDetail(null);
    if (openRef.current === id) {
      openRef.current = null;
      setOpenId(null);
      return;
    }
    openRef.current = id;
    setOpenId(id);
    const source = await successBody(apiFetch(`/api/performance/corrections/${pathSegment(id)}`));
    if (openRef.current !== id || !source || typeof source !== 'object') return;
    setDetail(source as CorrectionSource);
  };

  return (
    <div style={{ height: '100%', overflowY: 'auto' }} data-testid="performance-view">
      <div style={{ maxWidth: 900, margin: '0 auto', padding: 24 }}>
        <h2 style={{ fontSize: 18, fontWeight: 600, color: theme.text, margin: '0 0 16px' }}>Performance Improvement</h2>

        <PerformanceCard title="Adapter Performance">
          {loading ? (
            <div data-testid="performance-loading" style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
              <style>{'@keyframes performance-spin { to { transform: rotate(360deg) } }'}</style>
              <span
                style={{
                  width: 12,
                  height: 12,
                  borderRadius: '50%',
                  border: `2px solid ${theme.border}`,
                  borderTopColor: theme.accent,
                  animation: 'performance-spin 0.8s linear infinite',
                }}
              />
              <span style={{ fontFamily: theme.fontMono, fontSize: 11, letterSpacing: 1, textTransform: 'uppercase', color: theme.textMuted }}>
                Loading metrics
              </span>
            </div>
          ) : metrics.length === 0 ? (
            <div style={{ textAlign: 'center', padding: 16 }}>
              <div
                style={{
                  display: 'inline-block',
                  padding: '8px 10px',
                  borderRadius: 6,
                  background: theme.bgSubtle,
                  fontFamily: theme.fontMono,
                  color: theme.accent,
                }}
              >
                Pf
              </div>
              <div style={{ fontSize: 14, fontWeight: 600, color: theme.text, marginTop: 8 }}>No agent runs yet</div>
              <div style={{ fontSize: 12, color: theme.textMuted, marginTop: 4 }}>
                Metrics will appear here after tasks complete. Create a goal to get started.
              </div>
            </div>
          ) : (
            <div style={{ display: 'grid', gridTemplateColumns: 'repeat(auto-fill, minmax(260px, 1fr))', gap: 16 }}>
              {metrics.map((entry) => {
                const color = adapterColor(entry.adapter);
                return (
                  <div
                    key={entry.adapter}
                    data-testid="adapter-tile"
                    style={{ border: `1px solid ${color}40`, background: `${color}0D`, borderRadius: 8, padding: 12 }}
                  >
                    <div style={{ display: 'flex', justifyContent: 'space-between', marginBottom: 10 }}>
                      <span style={chip(color)}>{entry.adapter}</span>
                      <span style={{ fontSize: 12, color: theme.textMuted }}>{entry.totalRuns ?? 0} runs</span>
                    </div>
                    <RateBar label="Completion rate" value={(entry.completionRate ?? 0) * 100} max={100} color={theme.success} />
                    <RateBar label="Approval rate" value={(1 - (entry.rejectionRate ?? 0)) * 100} max={100} color={theme.accent} />
                    <div style={{ fontSize: 12, color: theme.textMuted }}>
                      Avg tokens: {Math.round((entry.avgTokensIn ?? 0) + (entry.avgTokensOut ?? 0))}
                    </div>
                    <div style={{ fontSize: 12, color: theme.textMuted }}>
                      Avg time: {formatAverageTime(entry.avgDurationMs ?? 0)}
                    </div>
                  </div>
                );
              })}
            </div>
          )}
        </PerformanceCard>

        <PerformanceCard title="Corrections">
          <div style={{ fontSize: 12, color: theme.textMuted, marginBottom: 10 }}>
            Corrections guide agent behavior. When active, they are injected into agent prompts via the session learning
            system.
          </div>
          <div style={{ display: 'flex', gap: 8, marginBottom: 12 }}>
            <input
              data-testid="correction-input"
              value={instruction}
              placeholder="Add a correction (e.g. 'Always use TypeScript strict mode')"
              onChange={(event) => setInstruction(event.target.value)}
              onKeyDown={(event) => {
                if (event.key === 'Enter') void addCorrection();
              }}
              style={{
                flex: 1,
                background: theme.bgSubtle,
                border: `1px solid ${theme.border}`,
                borderRadius: 6,
                color: theme.text,
                padding: '6px 10px',
                fontSize: 12,
              }}
            />
            <select
              data-testid="correction-adapter"
              value={adapter}
              onChange={(event) => setAdapter(event.target.value)}
              style={{ background: theme.bgSubtle, border: `1px solid ${theme.border}`, borderRadius: 6, color: theme.text, fontSize: 12 }}
            >
              <option value="">All adapters</option>
              <option value="claude">Claude</option>
              <option value="gemini">Gemini</option>
              <option value="codex">Codex</option>
            </select>
            <button
              type="button"
              onClick={() => void addCorrection()}
              style={{ ...smallButton, color: '#000', background: theme.accent, border: 'none', padding: '6px 14px', fontSize: 12 }}
            >
              Add
            </button>
          </div>
          {corrections.length === 0 ? (
            <div style={{ fontSize: 12, color: theme.textMuted }}>No corrections yet.</div>
          ) : (
            corrections.map((correction) => {
              const open = openId === correction.id;
              const hasSource = Boolean(correction.source_review_id || correction.source_task_id);
              return (
                <div key={correction.id}>
                  <div
                    data-testid="correction-row"
                    style={{
                      display: 'flex',
                      alignItems: 'center',
                      gap: 8,
                      padding: '8px 10px',
                      borderRadius: 6,
                      background: open ? theme.surfaceHover : theme.bgSubtle,
                      marginBottom: open ? 0 : 6,
                    }}
                  >
                    <span style={{ flex: 1, fontSize: 12, color: theme.text }}>{correction.instruction}</span>
                    {correction.adapter && <span style={chip(adapterColor(correction.adapter))}>{correction.adapter}</span>}
                    {hasSource && (
                      <button
                        type="button"
                        title="View source details"
                        onClick={() => void toggleCorrectionSource(correction.id)}
                        style={smallButton}
                      >
                        {open ? 'Hide' : 'View Source'}
                      </button>
                    )}
                    <span style={{ fontFamily: theme.fontMono, fontSize: 11, color: theme.textDim }}>
                      {correction.exposure_count ?? 0} used
                    </span>
                    <span style={{ fontFamily: theme.fontMono, fontSize: 11, color: theme.success }}>
                      {correction.effectiveness_count ?? 0} effective
                    </span>
                    <button
                      type="button"
                      title="Deactivate this correction"
                      onClick={() => void deactivateCorrection(correction.id)}
                      style={smallButton}
                    >
                      x
                    </button>
                  </div>
                  {open && detail && (
                    <CorrectionSourceDetails detail={detail} onClose={() => void toggleCorrectionSource(correction.id)} />
                  )}
                </div>
              );
            })
          )}
        </PerformanceCard>

        <PerformanceCard title="Recent Ratings">
          {ratings.length === 0 ? (
            <div style={{ fontSize: 12, color: theme.textMuted }}>No ratings yet. Rate agent output in the review modal.</div>
          ) : (
            ratings.slice(0, shownRatings).map((rating) => (
              <div key={rating.id} data-testid="rating-row" style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '4px 0' }}>
                <span style={chip(adapterColor(rating.adapter))}>{rating.adapter}</span>
                <span style={{ color: theme.accent }}>{'*'.repeat(Math.max(0, rating.rating))}</span>
                {rating.comment && <span style={{ fontSize: 12, color: theme.textMuted }}>{rating.comment}</span>}
                <span style={{ marginLeft: 'auto', fontSize: 11, color: theme.textDim }}>
                  {new Date(rating.created_at).toLocaleDateString()}
                </span>
              </div>
            ))
          )}
        </PerformanceCard>
      </div>
    </div>
  );
}
