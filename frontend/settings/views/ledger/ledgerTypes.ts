// The sidecar's computed ledger answers as the observatory reads them; any field may be absent.

export interface LedgerSummary {
  totalTokensToday?: number;
  estimatedCost?: string;
  byAdapter?: Record<string, number>;
  mostExpensiveTask?: { title?: string; tokens?: number };
  missions?: {
    total?: number;
    completed?: number;
    totalTokens?: number;
    byAdapter?: Array<{ adapter: string; count?: number; tokens?: number }>;
  };
}

export interface LedgerMetrics {
  economics?: {
    tokensPerTask?: number;
    retryTokenOverhead?: number;
    preflightCostRatio?: number;
    compactionTokenOverhead?: number;
    costPerAdapter?: Record<string, { cost?: number }>;
  };
  velocity?: {
    goalLeadTimeHours?: number;
    hitlReviewTimeP50?: number;
    firstAttemptCompletionRate?: number;
    parallelUtilization?: number;
    stageDurationP50?: Record<string, number>;
  };
  quality?: {
    firstPassApprovalRate?: number;
    verifyPassRate?: number;
    retryDistribution?: { one?: number; two?: number; threePlus?: number };
    rejectionRateByAdapter?: Record<string, number>;
  };
}

export interface LedgerInsight {
  id: string;
  severity?: string;
  category?: string;
  title?: string;
  body?: string;
  suggestedAction?: string;
}

export interface LedgerGoalSpend {
  goal_id: string;
  title?: string;
  tokens: number;
}

export interface LedgerStageSpend {
  stage?: string;
  tokens: number;
}

export interface LedgerCost {
  byAdapter?: Record<string, { tokens?: number; cost?: number }>;
  pricing?: Record<string, { inputPer1M?: number; outputPer1M?: number }>;
}

export interface CacheEfficiency {
  overall?: {
    cacheHitRatio?: number;
    estimatedSavings?: string;
    totalCacheReadTokens?: number;
    totalInputTokens?: number;
  };
  byAdapter?: Record<string, { cacheHitRatio?: number }>;
}

export interface LedgerOverviewData {
  summary: LedgerSummary | null;
  metrics: LedgerMetrics | null;
  insights: LedgerInsight[];
  goalSpend: LedgerGoalSpend[];
  stageSpend: LedgerStageSpend[];
  cost: LedgerCost | null;
  efficiency: CacheEfficiency | null;
}
