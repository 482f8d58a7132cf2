// The observatory's overview tab: the stat row and the two columns of spend, velocity, quality,
// missions, prices and insights.
import type { CSSProperties } from 'react';
import { adapterColor } from '../../../shell/displayHelpers';
import { leftToRight, theme } from '../../../shell/theme';
import { formatRatio, formatStageDuration, formatTokenCount } from './ledgerFormat';
import { LedgerBar, LedgerEmptyBox, LedgerSection, LedgerSkeleton, LedgerStatCard, ledgerEmptyText } from './LedgerPieces';
import type { LedgerInsight, LedgerOverviewData } from './ledgerTypes';

const shownGoals = 8;

export const insightSeverityColors: Record<string, string> = {
  info: theme.accent,
  suggestion: theme.gemini,
  warning: theme.warn,
};

export function InsightCard({ insight }: { insight: LedgerInsight }) {
  const color = (insight.severity && insightSeverityColors[insight.severity]) || theme.textMuted;
  const badge: CSSProperties = {
    fontFamily: theme.fontMono,
    ...leftToRight,
    fontSize: 9,
    padding: '2px 6px',
    borderRadius: 3,
    marginRight: 6,
  };
  return (
    <div
      data-testid="insight-card"
      style={{
        borderLeft: `3px solid ${color}`,
        background: `${color}0D`,
        borderRadius: 4,
        padding: '10px 12px',
        marginBottom: 8,
      }}
    >
      <div style={{ marginBottom: 6 }}>
        <span style={{ ...badge, color, background: `${color}22` }}>{(insight.severity ?? '').toUpperCase()}</span>
        <span style={{ ...badge, color: theme.textMuted, background: theme.bgSubtle }}>
          {(insight.category ?? '').replace('_', ' ')}
        </span>
      </div>
      <div style={{ fontSize: 13, fontWeight: 600, color: theme.text }}>{insight.title}</div>
      <div style={{ fontSize: 12, color: theme.textMuted, marginTop: 4 }}>{insight.body}</div>
      {insight.suggestedAction !== undefined && (
        <div style={{ fontSize: 12, color, marginTop: 6 }}>Action: {insight.suggestedAction}</div>
      )}
    </div>
  );
}

function AdapterName({ adapter }: { adapter: string }) {
  return (
    <span style={{ display: 'inline-flex', alignItems: 'center', gap: 6, color: adapterColor(adapter) }}>
      <span style={{ width: 6, height: 6, borderRadius: 3, background: adapterColor(adapter) }} />
      {adapter}
    </span>
  );
}

const row: CSSProperties = {
  display: 'flex',
  justifyContent: 'space-between',
  alignItems: 'center',
  fontSize: 12,
  padding: '4px 0',
};
const mono: CSSProperties = { fontFamily: theme.fontMono, ...leftToRight, color: theme.textMuted };

function dollarsOrDash(cost: number | undefined): string {
  return typeof cost === 'number' ? `$${cost.toFixed(4)}` : '--';
}

function maxOf(values: number[]): number {
  return values.length === 0 ? 1 : Math.max(...values);
}

function Tile({ label, value, color, testId }: { label: string; value: string; color?: string; testId?: string }) {
  return (
    <div style={{ flex: 1, textAlign: 'center', padding: 8, background: theme.bgSubtle, borderRadius: 6 }}>
      <div data-testid={testId} style={{ fontFamily: theme.fontMono, ...leftToRight, fontSize: 20, fontWeight: 600, color: color ?? theme.text }}>
        {value}
      </div>
      <div style={{ fontSize: 11, color: theme.textMuted }}>{label}</div>
    </div>
  );
}

export function LedgerOverview({ data, loading }: { data: LedgerOverviewData; loading: boolean }) {
  const { summary, metrics, insights, goalSpend, stageSpend, cost, efficiency } = data;
  const economics = metrics?.economics;
  const velocity = metrics?.velocity;
  const quality = metrics?.quality;
  const overall = efficiency?.overall;
  const shown = (text: string) => (loading ? '...' : text);

  const adapterTokens = Object.entries(summary?.byAdapter ?? {});
  const costRows = Object.entries(cost?.byAdapter ?? {});
  const metricOnlyCosts = Object.entries(economics?.costPerAdapter ?? {}).filter(
    ([adapter]) => !Object.hasOwn(cost?.byAdapter ?? {}, adapter),
  );
  const goalMax = maxOf(goalSpend.map((goal) => goal.tokens));
  const stageMax = maxOf(stageSpend.map((stage) => stage.tokens));
  const stageDurations = Object.entries(velocity?.stageDurationP50 ?? {});
  const retries = quality?.retryDistribution;
  const retryTotal = (retries?.one ?? 0) + (retries?.two ?? 0) + (retries?.threePlus ?? 0);
  const rejections = Object.entries(quality?.rejectionRateByAdapter ?? {});
  const missions = summary?.missions;
  const firstPass = quality?.firstPassApprovalRate ?? 0;
  const verifyPass = quality?.verifyPassRate ?? 0;

  const velocityPairs: Array<[string, string]> = [
    [
      'Goal lead time (median)',
      typeof velocity?.goalLeadTimeHours === 'number' ? `${velocity.goalLeadTimeHours.toFixed(1)}h` : '--',
    ],
    ['HITL review time (P50)', typeof velocity?.hitlReviewTimeP50 === 'number' ? `${velocity.hitlReviewTimeP50}s` : '--'],
    ['First-attempt completion', velocity ? formatRatio(velocity.firstAttemptCompletionRate ?? 0) : '--'],
    ['Parallel utilization', velocity ? formatRatio(velocity.parallelUtilization ?? 0) : '--'],
    ['Preflight cost ratio', economics ? formatRatio(economics.preflightCostRatio ?? 0) : '--'],
    ['Compaction overhead', economics ? formatRatio(economics.compactionTokenOverhead ?? 0) : '--'],
  ];

  return (
    <div>
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 12, marginBottom: 16 }}>
        <LedgerStatCard
          testId="stat-total-tokens"
          label="Total tokens"
          value={shown(formatTokenCount(summary?.totalTokensToday ?? 0))}
          sub={`est. ${summary?.estimatedCost ?? '$0.00'}`}
        />
        <LedgerStatCard
          testId="stat-tokens-per-task"
          label="Tokens / task"
          value={shown(economics ? formatTokenCount(economics.tokensPerTask ?? 0) : '--')}
        />
        <LedgerStatCard
          testId="stat-first-pass"
          label="First-pass rate"
          value={shown(quality ? formatRatio(firstPass) : '--')}
          accent={quality && firstPass > 0.7 ? theme.success : theme.warn}
        />
        <LedgerStatCard
          testId="stat-verify-pass"
          label="Verify pass rate"
          value={shown(quality ? formatRatio(verifyPass) : '--')}
          accent={quality && verifyPass > 0.8 ? theme.success : theme.warn}
        />
        <LedgerStatCard
          testId="stat-retry-overhead"
          label="Retry overhead"
          value={shown(economics ? formatRatio(economics.retryTokenOverhead ?? 0) : '--')}
          sub="extra tokens from retries"
        />
        <LedgerStatCard
          testId="stat-cache-savings"
          label="Cache savings"
          value={shown(overall?.estimatedSavings ?? '$0.00')}
          sub={overall ? `${formatRatio(overall.cacheHitRatio ?? 0)} hit ratio` : undefined}
          accent={theme.codex}
        />
      </div>

      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 16, alignItems: 'flex-start' }}>
        <div style={{ flex: '1 1 400px', minWidth: 400 }}>
          <LedgerSection title="Tokens by Adapter">
            {loading ? (
              <LedgerSkeleton />
            ) : adapterTokens.length === 0 ? (
              <div style={ledgerEmptyText}>No agent runs in this period.</div>
            ) : (
              adapterTokens.map(([adapter, tokens]) => (
                <LedgerBar
                  key={adapter}
                  label={adapter}
                  value={tokens}
                  max={maxOf(adapterTokens.map(([, value]) => value))}
                  color={adapterColor(adapter)}
                />
              ))
            )}
          </LedgerSection>

          <LedgerSection title="Cost by Adapter">
            {loading ? (
              <LedgerSkeleton />
            ) : costRows.length === 0 && metricOnlyCosts.length === 0 ? (
              <div style={ledgerEmptyText}>No cost data for this period.</div>
            ) : (
              <div data-testid="cost-rows">
                {costRows.map(([adapter, entry]) => (
                  <div key={adapter} style={row} data-testid="cost-row">
                    <span>
                      <AdapterName adapter={adapter} />{' '}
                      <span style={{ ...mono, color: theme.textDim }}>{formatTokenCount(entry.tokens ?? 0)} tokens</span>
                    </span>
                    <span style={mono}>{dollarsOrDash(entry.cost)}</span>
                  </div>
                ))}
                {metricOnlyCosts.map(([adapter, entry]) => (
                  <div key={adapter} style={row} data-testid="cost-row">
                    <span style={{ color: adapterColor(adapter) }}>{adapter}</span>
                    <span style={mono}>{dollarsOrDash(entry.cost)}</span>
                  </div>
                ))}
              </div>
            )}
          </LedgerSection>

          <LedgerSection title="Top Goals by Token Spend">
            {loading ? (
              <LedgerSkeleton />
            ) : goalSpend.length === 0 ? (
              <div style={ledgerEmptyText}>No goal activity in this period.</div>
            ) : (
              goalSpend.slice(0, shownGoals).map((goal) => (
                <LedgerBar
                  key={goal.goal_id}
                  label={goal.title ?? goal.goal_id}
                  value={goal.tokens}
                  max={goalMax}
                  color={theme.claude}
                  sub={formatTokenCount(goal.tokens)}
                />
              ))
            )}
          </LedgerSection>

          <LedgerSection title="Tokens by Pipeline Stage">
            {loading ? (
              <LedgerSkeleton />
            ) : stageSpend.length === 0 ? (
              <div style={ledgerEmptyText}>No pipeline stage data yet.</div>
            ) : (
              stageSpend.map((stage, index) => (
                <LedgerBar
                  key={`${stage.stage ?? 'unknown'}-${index}`}
                  label={stage.stage ?? 'unknown'}
                  value={stage.tokens}
                  max={stageMax}
                  color={theme.accent}
                  sub={formatTokenCount(stage.tokens)}
                />
              ))
            )}
          </LedgerSection>

          <LedgerSection title="Pipeline Velocity">
            {loading ? (
              <LedgerSkeleton />
            ) : (
              <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 12 }} data-testid="velocity-grid">
                {velocityPairs.map(([label, value]) => (
                  <div key={label}>
                    <div style={{ fontSize: 11, color: theme.textMuted }}>{label}</div>
                    <div style={{ fontFamily: theme.fontMono, ...leftToRight, fontSize: 14, color: theme.text }}>{value}</div>
                  </div>
                ))}
              </div>
            )}
          </LedgerSection>

          {stageDurations.length > 0 && (
            <LedgerSection title="Stage Duration (P50)">
              {stageDurations.map(([stage, milliseconds]) => (
                <div key={stage} style={row}>
                  <span style={{ color: theme.text }}>{stage}</span>
                  <span style={mono}>{formatStageDuration(milliseconds)}</span>
                </div>
              ))}
            </LedgerSection>
          )}

          {quality && retryTotal > 0 && (
            <LedgerSection title="Retry Distribution">
              <div style={{ display: 'flex', gap: 12 }}>
                <Tile label="1 attempt" value={String(retries?.one ?? 0)} color={theme.success} />
                <Tile label="2 attempts" value={String(retries?.two ?? 0)} color={theme.warn} />
                <Tile label="3+ attempts" value={String(retries?.threePlus ?? 0)} color={theme.error} />
              </div>
            </LedgerSection>
          )}

          {rejections.length > 0 && (
            <LedgerSection title="HITL Rejection by Adapter">
              {rejections.map(([adapter, ratio]) => (
                <LedgerBar
                  key={adapter}
                  label={adapter}
                  value={ratio}
                  max={1}
                  color={adapterColor(adapter)}
                  sub={formatRatio(ratio)}
                />
              ))}
            </LedgerSection>
          )}

          {overall && ((overall.totalCacheReadTokens ?? 0) > 0 || (overall.totalInputTokens ?? 0) > 0) && (
            <LedgerSection title="Cache Efficiency">
              <div style={{ display: 'flex', gap: 12, marginBottom: 12 }}>
                <Tile label="Cache hit ratio" value={formatRatio(overall.cacheHitRatio ?? 0)} color={theme.codex} />
                <Tile label="Estimated savings" value={overall.estimatedSavings ?? ''} color={theme.success} />
                <Tile label="Cache reads" value={formatTokenCount(overall.totalCacheReadTokens ?? 0)} />
              </div>
              {Object.entries(efficiency?.byAdapter ?? {}).map(([adapter, entry]) => (
                <LedgerBar
                  key={adapter}
                  label={`${adapter} cache`}
                  value={entry.cacheHitRatio ?? 0}
                  max={1}
                  color={adapterColor(adapter)}
                  sub={formatRatio(entry.cacheHitRatio ?? 0)}
                />
              ))}
            </LedgerSection>
          )}
        </div>

        <div style={{ flex: '1 1 350px', minWidth: 350 }}>
          {summary?.mostExpensiveTask && (
            <div
              data-testid="highest-token-task"
              style={{
                border: `1px solid ${theme.accentDim}`,
                borderRadius: 8,
                padding: 16,
                marginBottom: 16,
                background: theme.surface,
              }}
            >
              <div style={{ fontFamily: theme.fontMono, ...leftToRight, fontSize: 10, letterSpacing: 1, color: theme.accent }}>
                HIGHEST TOKEN TASK
              </div>
              <div style={{ fontSize: 13, color: theme.text, margin: '6px 0' }}>{summary.mostExpensiveTask.title}</div>
              <div style={mono}>{formatTokenCount(summary.mostExpensiveTask.tokens ?? 0)} tokens</div>
            </div>
          )}

          {missions && (missions.total ?? 0) > 0 && (
            <LedgerSection title="Missions">
              <div style={{ display: 'flex', gap: 12 }}>
                <Tile label="Total missions" value={String(missions.total ?? 0)} />
                <Tile label="Completed" value={String(missions.completed ?? 0)} color={theme.success} />
                <Tile label="Tokens used" value={formatTokenCount(missions.totalTokens ?? 0)} />
              </div>
              {(missions.byAdapter ?? []).length > 0 && (
                <>
                  <div style={{ fontSize: 11, color: theme.textMuted, margin: '12px 0 4px' }}>By adapter</div>
                  {(missions.byAdapter ?? []).map((entry) => (
                    <div key={entry.adapter} style={row}>
                      <span style={{ color: adapterColor(entry.adapter) }}>{entry.adapter}</span>
                      <span style={mono}>
                        {entry.count ?? 0} missions / {formatTokenCount(entry.tokens ?? 0)} tokens
                      </span>
                    </div>
                  ))}
                </>
              )}
            </LedgerSection>
          )}

          {cost?.pricing && (
            <LedgerSection title="Pricing Reference">
              {Object.entries(cost.pricing).map(([model, price]) => (
                <div key={model} style={row}>
                  <span style={{ color: adapterColor(model) }}>{model}</span>
                  <span style={mono}>
                    ${price.inputPer1M}/M in · ${price.outputPer1M}/M out
                  </span>
                </div>
              ))}
            </LedgerSection>
          )}

          <LedgerSection
            title={
              <>
                Insights
                {insights.length > 0 && <span style={{ color: theme.textMuted }}> ({insights.length})</span>}
              </>
            }
          >
            {loading ? (
              <LedgerSkeleton />
            ) : insights.length === 0 ? (
              <LedgerEmptyBox>No insights yet. Run more tasks to generate patterns.</LedgerEmptyBox>
            ) : (
              insights.map((insight) => <InsightCard key={insight.id} insight={insight} />)
            )}
          </LedgerSection>
        </div>
      </div>
    </div>
  );
}
