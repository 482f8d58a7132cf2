/*
 * Turns stored agent runs, tasks, goals, review decisions and missions into the JSON figures of
 * one period. ledger_period normalises the start, which the queries then compare as text with the
 * stored stamps. Figures that need costs or durations load the runs through period_runs and fold
 * them per adapter with spend_by_adapter; tokens per goal or stage are summed in SQL. A failed
 * query ends the method with its error, so no partial answer gets out. metrics also returns the
 * counts behind its rates, which ledger_insights needs to tell a zero rate from one without data.
 */
#include "sidecar/ledger/ledger_figures.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <set>
#include <vector>

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

std::optional<LedgerPeriod> ledger_period(std::string_view since, std::int64_t now_ms) {
  auto at = parse_iso8601(since);
  if (!at) return std::nullopt;
  auto since_ms = std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
  // The start is written out again from the parsed time instead of passing the caller's text on:
  // the queries compare stamps as strings, which matches time order only while both sides have the
  // same format.
  return LedgerPeriod{iso8601(*at), since_ms, now_ms};
}

namespace {

// Milliseconds since the epoch of a stored time stamp.
std::optional<std::int64_t> iso_milliseconds(std::string_view text) {
  // Text that does not parse gives null, not zero, so each caller picks its own fallback.
  auto at = parse_iso8601(text);
  if (!at) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::milliseconds>(at->time_since_epoch()).count();
}

// One run that started within the period.
struct PeriodRun {
  std::optional<std::string> task_id;
  std::optional<std::string> goal_id;
  std::string adapter;
  std::string stage;
  std::string status;
  RunUsage usage;
  std::int64_t started_ms = 0;
  // Empty while the run has no readable finish time; metrics then counts it as busy up to now.
  std::optional<std::int64_t> finished_ms;
  bool retry = false;  // an earlier run worked on the same task
};

// Cache reads and writes are left out here, as they are in AdapterSpend::tokens().
std::int64_t tokens(const PeriodRun& run) { return run.usage.tokens_in + run.usage.tokens_out; }

// Loads the runs in order of start. The retry column looks at every stored run of the task, not
// just those of the period: if a task first ran yesterday and again today, today's run is a retry
// even when the period starts today. Runs with the same start are told apart by rowid, so exactly
// one of them can be the first.
Result<std::vector<PeriodRun>> period_runs(Database& database, const LedgerPeriod& period) {
  return database.with_connection([&](Connection& connection) -> Result<std::vector<PeriodRun>> {
    auto statement = connection.prepare(
        "SELECT r.task_id, COALESCE(r.goal_id, t.goal_id), r.adapter, r.pipeline_role, r.status,"
        " r.tokens_in, r.tokens_out, r.cache_read_tokens, r.cache_write_tokens, r.reported_cost_usd,"
        " r.started_at, r.finished_at,"
        " r.task_id IS NOT NULL AND EXISTS (SELECT 1 FROM agent_runs e WHERE e.task_id = r.task_id"
        "  AND (e.started_at < r.started_at OR (e.started_at = r.started_at AND e.rowid < r.rowid)))"
        " FROM agent_runs r LEFT JOIN tasks t ON t.id = r.task_id"
        " WHERE r.started_at >= ?1 ORDER BY r.started_at, r.rowid");
    if (!statement) return failure(statement.error());
    statement->bind(period.since);
    return collect_rows(*statement, [](Statement& row) {
      // The braces fill the fields by position, so the SELECT list, the column indexes and the
      // order of the members in PeriodRun and RunUsage have to change together.
      PeriodRun run{row.optional_text(0),
                    row.optional_text(1),
                    row.text(2),
                    row.text(3),
                    row.text(4),
                    {row.integer(5), row.integer(6), row.integer(7), row.integer(8), row.optional_real(9)}};
      run.started_ms = iso_milliseconds(row.text(10)).value_or(0);
      if (auto finished = row.optional_text(11)) run.finished_ms = iso_milliseconds(*finished);
      run.retry = row.integer(12) != 0;
      return run;
    });
  });
}

// A whole of zero gives 0.0 instead of a division by zero, so the result alone cannot tell "none"
// from "no data".
double share(std::int64_t part, std::int64_t whole) {
  return whole > 0 ? static_cast<double>(part) / static_cast<double>(whole) : 0.0;
}

// The median of the values; the mean of the middle two for an even count.
double median(std::vector<double> values) {
  // Sorting works on the function's own copy, so the caller's order stays as it was. There must be
  // at least one value, since an empty list would be indexed out of range; callers check first or
  // hold lists that got a value on creation. For {4, 1, 3, 2} the middle is 2 and the result (2 +
  // 3) / 2 = 2.5; for {9, 1, 5} it is 5.
  std::ranges::sort(values);
  std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::string dollars(double amount) {
  char text[64];
  std::snprintf(text, sizeof text, "$%.2f", amount);
  return text;
}

// What one agent's runs of the period used and cost. Each run costs what its tool reported, else
// the price table's estimate of its usage; the agent's cost is null while no run's cost is known.
struct AdapterSpend {
  // The cost in it stays empty until a run with a known cost is added, which keeps "unknown" apart
  // from a known cost of zero.
  RunUsage usage;  // the runs' sums, their costs included
  std::int64_t tokens() const { return usage.tokens_in + usage.tokens_out; }
  // All the input its models took in, read from their caches or not.
  std::int64_t input() const { return usage.tokens_in + usage.cache_read + usage.cache_write; }
};

std::map<std::string, AdapterSpend> spend_by_adapter(const std::vector<PeriodRun>& runs,
                                                     const PriceTable& prices) {
  std::map<std::string, AdapterSpend> by_adapter;
  for (const PeriodRun& run : runs) {
    // Indexing creates the entry on an adapter's first run, so an adapter whose costs are all
    // unknown still shows up with its tokens.
    RunUsage& sum = by_adapter[run.adapter].usage;
    sum.tokens_in += run.usage.tokens_in;
    sum.tokens_out += run.usage.tokens_out;
    sum.cache_read += run.usage.cache_read;
    sum.cache_write += run.usage.cache_write;
    std::optional<double> cost =
        run.usage.cost_usd ? run.usage.cost_usd : priced_cost(prices, run.adapter, run.usage);
    // Runs without a known cost are passed over: costs of 0.20, unknown and 0.30 add up to 0.50,
    // while unknown alone leaves the sum null.
    if (cost) sum.cost_usd = sum.cost_usd.value_or(0) + *cost;
  }
  return by_adapter;
}

// Decisions taken within the period, each marked when it was its task's first.
struct PeriodDecision {
  std::string decision;
  std::string adapter;
  std::int64_t review_ms = 0;  // from entering review to the decision
  bool first = false;
};

// Takes the caller's connection because metrics calls it from inside its own with_connection.
// Whether a decision is its task's first is judged by id over all stored decisions, so a task
// first decided before the period has no first decision in it, only later ones.
Result<std::vector<PeriodDecision>> period_decisions(Connection& connection, const LedgerPeriod& period) {
  auto statement = connection.prepare(
      "SELECT d.decision, d.adapter, d.entered_review_at, d.decided_at,"
      " NOT EXISTS (SELECT 1 FROM task_decisions e WHERE e.task_id = d.task_id AND e.id < d.id)"
      " FROM task_decisions d WHERE d.decided_at >= ?1 ORDER BY d.decided_at, d.id");
  if (!statement) return failure(statement.error());
  statement->bind(period.since);
  return collect_rows(*statement, [](Statement& row) {
    std::int64_t entered = iso_milliseconds(row.text(2)).value_or(0);
    // A decision time that cannot be read falls back to the entry time, which makes the review
    // last zero; the clamp below does the same when the decision is stamped before the entry.
    std::int64_t decided = iso_milliseconds(row.text(3)).value_or(entered);
    return PeriodDecision{row.text(0), row.text(1), std::max<std::int64_t>(0, decided - entered),
                          row.integer(4) != 0};
  });
}

}  // namespace

// Adds up tokens and cost over the adapters, then asks the database for the costliest task and the
// mission totals. The cost is a formatted string, and adapters without a known cost add nothing to
// it.
Result<nlohmann::json> LedgerFigures::summary(const LedgerPeriod& period) {
  auto runs = period_runs(database_, period);
  if (!runs) return failure(runs.error());
  std::int64_t total = 0;
  double cost = 0;
  // Made an object explicitly, because a default json value is null and a period without runs
  // should answer {}.
  nlohmann::json by_adapter = nlohmann::json::object();
  for (const auto& [adapter, spend] : spend_by_adapter(*runs, prices_)) {
    total += spend.tokens();
    by_adapter[adapter] = spend.tokens();
    cost += spend.usage.cost_usd.value_or(0);
  }
  nlohmann::json answer = {
      {"totalTokensToday", total}, {"estimatedCost", dollars(cost)}, {"byAdapter", by_adapter}};
  auto kept = database_.with_connection([&](Connection& connection) -> Result<void> {
    // The join drops runs without a task, and the task id settles ties so that repeated calls name
    // the same task.
    auto top = connection.prepare(
        "SELECT t.title, SUM(r.tokens_in + r.tokens_out) AS spent FROM agent_runs r JOIN tasks t ON t.id = "
        "r.task_id"
        " WHERE r.started_at >= ?1 GROUP BY r.task_id ORDER BY spent DESC, r.task_id LIMIT 1");
    if (!top) return failure(top.error());
    auto found = top->bind(period.since).step();
    if (!found) return failure(found.error());
    // With no matching run there is no row, and the key is left out of the answer.
    if (*found) answer["mostExpensiveTask"] = {{"title", top->text(0)}, {"tokens", top->integer(1)}};

    // In SQLite a comparison yields 0 or 1, so summing it counts the matching rows. Missions end
    // as 'complete', while runs end as 'completed'.
    auto missions = connection.prepare(
        "SELECT assigned_adapter, COUNT(*), SUM(status = 'complete'), SUM(tokens_in + tokens_out) FROM "
        "missions"
        " WHERE created_at >= ?1 GROUP BY assigned_adapter ORDER BY assigned_adapter");
    if (!missions) return failure(missions.error());
    missions->bind(period.since);
    std::int64_t count = 0, completed = 0, mission_tokens = 0;
    nlohmann::json mission_adapters = nlohmann::json::array();
    // A step can fail, give a row or report the end, and the three are kept apart so that an error
    // midway is not taken for the end of the rows.
    for (;;) {
      auto row = missions->step();
      if (!row) return failure(row.error());
      if (!*row) break;
      count += missions->integer(1);
      completed += missions->integer(2);
      mission_tokens += missions->integer(3);
      mission_adapters.push_back({{"adapter", missions->text(0)},
                                  {"count", missions->integer(1)},
                                  {"tokens", missions->integer(3)}});
    }
    answer["missions"] = {{"total", count},
                          {"completed", completed},
                          {"totalTokens", mission_tokens},
                          {"byAdapter", mission_adapters}};
    return {};
  });
  if (!kept) return failure(kept.error());
  return answer;
}

// Makes one pass over the runs for attempts, durations and busy time, then reads goals, decisions
// and verification reports in one connection call. That call also writes to velocity, quality and
// figures, so the answer is put together only after it has succeeded.
Result<LedgerMetricFigures> LedgerFigures::metrics(const LedgerPeriod& period) {
  auto runs = period_runs(database_, period);
  if (!runs) return failure(runs.error());
  LedgerMetricFigures figures;

  // Economics and attempts: only runs that worked on a task.
  std::int64_t task_tokens = 0, retry_tokens = 0;
  std::map<std::string, std::int64_t> attempts;  // runs per task in the period
  std::int64_t first_runs_finished = 0, first_runs_completed = 0;
  std::map<std::string, std::vector<double>> stage_durations;
  double busy_ms = 0;
  for (const PeriodRun& run : *runs) {
    // A run still under way counts as busy until now, and a finish stamped after now is cut back
    // to it.
    std::int64_t end_ms = std::min(run.finished_ms.value_or(period.now_ms), period.now_ms);
    busy_ms += static_cast<double>(std::max<std::int64_t>(0, end_ms - run.started_ms));
    // Only finished runs have a length to take a median of, and adding the list's first value here
    // is what keeps median from getting an empty one.
    if (run.finished_ms)
      stage_durations[run.stage].push_back(static_cast<double>(*run.finished_ms - run.started_ms));
    // Runs without a task have already counted for busy time and stage lengths, but stay out of
    // the token and attempt figures below.
    if (!run.task_id) continue;
    task_tokens += tokens(run);
    ++attempts[*run.task_id];
    if (run.retry) {
      retry_tokens += tokens(run);
    } else if (run.status == "completed" || run.status == "failed") {
      // First runs with another status, such as those under way, are in neither count. One
      // completed, one failed and one running first run give a rate of 1/2, not 1/3.
      ++first_runs_finished;
      if (run.status == "completed") ++first_runs_completed;
    }
  }
  // This is the number of different tasks that had a run, not the number of runs.
  figures.task_runs = static_cast<std::int64_t>(attempts.size());
  nlohmann::json cost_per_adapter = nlohmann::json::object();
  for (const auto& [adapter, spend] : spend_by_adapter(*runs, prices_)) {
    nlohmann::json entry = nlohmann::json::object();
    // An adapter without a known cost keeps an empty entry, so it is listed without claiming a
    // cost of zero.
    if (spend.usage.cost_usd) entry["cost"] = *spend.usage.cost_usd;
    cost_per_adapter[adapter] = entry;
  }
  std::int64_t tasks = static_cast<std::int64_t>(attempts.size());
  // Tokens per task is an integer division that drops the fraction: 1000 tokens over 3 tasks give
  // 333.
  nlohmann::json economics = {
      {"tokensPerTask", tasks > 0 ? task_tokens / tasks : 0},
      {"retryTokenOverhead", share(retry_tokens, task_tokens)},
      // The stand-in runs no preflight checks and never compacts a context.
      {"preflightCostRatio", 0.0},
      {"compactionTokenOverhead", 0.0},
      {"costPerAdapter", cost_per_adapter},
  };

  nlohmann::json stage_p50 = nlohmann::json::object();
  for (auto& [stage, durations] : stage_durations) stage_p50[stage] = std::llround(median(durations));
  // Capacity is the number of slots times the length of the period, each held to at least 1 so the
  // division below cannot be by zero. Two slots over one hour make 7,200,000 ms; 5,400,000 ms of
  // busy time then give 0.75. Busy time can exceed capacity, hence the cap at 1.0.
  double capacity_ms = static_cast<double>(std::max(1, max_concurrent_)) *
                       static_cast<double>(std::max<std::int64_t>(1, period.now_ms - period.since_ms));
  nlohmann::json velocity = {
      {"firstAttemptCompletionRate", share(first_runs_completed, first_runs_finished)},
      {"parallelUtilization", std::min(1.0, busy_ms / capacity_ms)},
      {"stageDurationP50", stage_p50},
  };

  nlohmann::json quality;
  auto read = database_.with_connection([&](Connection& connection) -> Result<void> {
    // A done goal belongs to the period of its last update, even if it was created earlier, and
    // that update is taken as its end. Dividing by 3,600,000 turns milliseconds into hours, so
    // 5,400,000 ms become 1.5.
    auto goals = connection.prepare(
        "SELECT created_at, updated_at FROM goals WHERE status = 'done' AND updated_at >= ?1");
    if (!goals) return failure(goals.error());
    goals->bind(period.since);
    auto lead_times = collect_rows(*goals, [](Statement& row) {
      std::int64_t created = iso_milliseconds(row.text(0)).value_or(0);
      std::int64_t done = iso_milliseconds(row.text(1)).value_or(created);
      return static_cast<double>(done - created) / 3'600'000.0;
    });
    if (!lead_times) return failure(lead_times.error());
    // Without finished goals the key is left out, since median needs a value and a lead time of
    // zero would mislead. The review time below is handled alike.
    if (!lead_times->empty()) velocity["goalLeadTimeHours"] = median(*lead_times);

    auto decisions = period_decisions(connection, period);
    if (!decisions) return failure(decisions.error());
    std::vector<double> review_seconds;
    std::int64_t first_approved = 0;
    std::map<std::string, std::pair<std::int64_t, std::int64_t>> rejections;  // adapter -> rejected, decided
    for (const PeriodDecision& decision : *decisions) {
      review_seconds.push_back(static_cast<double>(decision.review_ms) / 1000.0);
      if (decision.first) {
        ++figures.first_decisions;
        if (decision.decision == "approved") ++first_approved;
      }
      // The names are references into the map, so the increments change the stored pair, which
      // starts at 0 and 0 for a new adapter.
      auto& [rejected, decided] = rejections[decision.adapter];
      ++decided;
      if (decision.decision == "rejected") ++rejected;
    }
    if (!review_seconds.empty()) velocity["hitlReviewTimeP50"] = std::llround(median(review_seconds));
    nlohmann::json rejection_rates = nlohmann::json::object();
    for (const auto& [adapter, counts] : rejections)
      rejection_rates[adapter] = share(counts.first, counts.second);

    // IS NOT also holds for null, so a valid report without an "overall" field counts as passed.
    // json_valid keeps malformed text away from json_extract, which would fail the query, and
    // COALESCE covers the null that SUM gives over no rows. Tasks are picked by having a run in
    // the period, not by when the report was written.
    auto reports = connection.prepare(
        "SELECT COUNT(*), COALESCE(SUM(json_extract(verify_json, '$.overall') IS NOT 'fail'), 0) FROM tasks"
        " WHERE verify_json IS NOT NULL AND json_valid(verify_json)"
        " AND id IN (SELECT task_id FROM agent_runs WHERE started_at >= ?1)");
    if (!reports) return failure(reports.error());
    auto row = reports->bind(period.since).step();
    if (!row) return failure(row.error());
    figures.verify_reports = *row ? reports->integer(0) : 0;
    std::int64_t passed = *row ? reports->integer(1) : 0;

    std::int64_t one = 0, two = 0, three_plus = 0;
    // The nested conditional picks the counter to raise. Attempts are those within the period, so
    // a task with one run before it and one inside counts under "one", though that run is a retry.
    for (const auto& [task, count] : attempts) (count == 1 ? one : count == 2 ? two : three_plus) += 1;
    quality = {
        {"firstPassApprovalRate", share(first_approved, figures.first_decisions)},
        {"verifyPassRate", share(passed, figures.verify_reports)},
        {"retryDistribution", {{"one", one}, {"two", two}, {"threePlus", three_plus}}},
        {"rejectionRateByAdapter", rejection_rates},
    };
    return {};
  });
  if (!read) return failure(read.error());
  figures.answer = {{"economics", economics}, {"velocity", velocity}, {"quality", quality}};
  return figures;
}

// Reads the answer built by metrics; its "economics" and "quality" parts must be present, because
// indexing a const json with a missing key is undefined behaviour.
nlohmann::json ledger_insights(const LedgerMetricFigures& metrics) {
  nlohmann::json insights = nlohmann::json::array();
  const nlohmann::json& economics = metrics.answer["economics"];
  const nlohmann::json& quality = metrics.answer["quality"];
  auto percent = [](double ratio) { return std::to_string(std::llround(ratio * 100)) + "%"; };

  double retry = economics.value("retryTokenOverhead", 0.0);
  // The limit is strict, so exactly a third raises nothing. The count checks here and in the next
  // two rules matter because share gives 0.0 without data, which would otherwise set off the two
  // "too low" rules.
  if (metrics.task_runs > 0 && retry > 1.0 / 3.0)
    insights.push_back(
        {{"id", "retry-overhead-high"},
         {"severity", "warning"},
         {"category", "token_economics"},
         {"title", "Retries cost over a third of task tokens"},
         {"body", percent(retry) + " of the tokens spent on tasks in this period went to retries."},
         {"suggestedAction", "Read the rejection comments and sharpen the task descriptions."}});
  double first_pass = quality.value("firstPassApprovalRate", 0.0);
  if (metrics.first_decisions > 0 && first_pass < 0.5)
    insights.push_back(
        {{"id", "first-pass-approval-low"},
         {"severity", "suggestion"},
         {"category", "review_quality"},
         {"title", "Most tasks fail their first review"},
         {"body", "Only " + percent(first_pass) + " of tasks were approved at their first review."},
         {"suggestedAction", "Add corrections for the mistakes reviewers reject most often."}});
  double verify = quality.value("verifyPassRate", 0.0);
  if (metrics.verify_reports > 0 && verify < 0.8)
    insights.push_back({{"id", "verify-pass-low"},
                        {"severity", "warning"},
                        {"category", "verification"},
                        {"title", "Verification often fails"},
                        {"body", percent(verify) + " of verification reports in this period passed."}});
  // No count check is needed, as an adapter is listed only once it has a decision. One rejection
  // in two gives 0.5 and no insight; two in three give one that says 67%. The adapter name keeps
  // the ids apart.
  for (const auto& [adapter, rate] : quality["rejectionRateByAdapter"].items()) {
    if (rate.get<double>() <= 0.5) continue;
    insights.push_back(
        {{"id", "rejection-rate-high-" + adapter},
         {"severity", "info"},
         {"category", "adapter_quality"},
         {"title", adapter + " is rejected more often than not"},
         {"body", percent(rate.get<double>()) + " of " + adapter + "'s reviewed work was rejected."}});
  }
  return insights;
}

// A run's own goal wins over its task's goal. The inner join on goals drops runs that lead to no
// stored goal, so these totals can add up to less than the summary's.
Result<nlohmann::json> LedgerFigures::by_goal(const LedgerPeriod& period) {
  return database_.with_connection([&](Connection& connection) -> Result<nlohmann::json> {
    auto statement = connection.prepare(
        "SELECT g.id, g.title, SUM(r.tokens_in + r.tokens_out) AS spent"
        " FROM agent_runs r LEFT JOIN tasks t ON t.id = r.task_id JOIN goals g ON g.id = COALESCE(r.goal_id, "
        "t.goal_id)"
        " WHERE r.started_at >= ?1 GROUP BY g.id ORDER BY spent DESC, g.id");
    if (!statement) return failure(statement.error());
    statement->bind(period.since);
    auto rows = collect_rows(*statement, [](Statement& row) -> nlohmann::json {
      return {{"goal_id", row.text(0)}, {"title", row.text(1)}, {"tokens", row.integer(2)}};
    });
    if (!rows) return failure(rows.error());
    return nlohmann::json{{"data", *rows}};
  });
}

// Groups every run of the period by its role, including runs that have no task.
Result<nlohmann::json> LedgerFigures::by_stage(const LedgerPeriod& period) {
  return database_.with_connection([&](Connection& connection) -> Result<nlohmann::json> {
    auto statement = connection.prepare(
        "SELECT pipeline_role, SUM(tokens_in + tokens_out) AS spent FROM agent_runs"
        " WHERE started_at >= ?1 GROUP BY pipeline_role ORDER BY spent DESC, pipeline_role");
    if (!statement) return failure(statement.error());
    statement->bind(period.since);
    auto rows = collect_rows(*statement, [](Statement& row) -> nlohmann::json {
      return {{"stage", row.text(0)}, {"tokens", row.integer(1)}};
    });
    if (!rows) return failure(rows.error());
    return nlohmann::json{{"data", *rows}};
  });
}

// The price table goes along with the figures, so a reader can see the rates behind the estimated
// costs.
Result<nlohmann::json> LedgerFigures::cost(const LedgerPeriod& period) {
  auto runs = period_runs(database_, period);
  if (!runs) return failure(runs.error());
  nlohmann::json by_adapter = nlohmann::json::object();
  for (const auto& [adapter, spend] : spend_by_adapter(*runs, prices_)) {
    nlohmann::json entry = {{"tokens", spend.tokens()}};
    if (spend.usage.cost_usd) entry["cost"] = *spend.usage.cost_usd;
    by_adapter[adapter] = entry;
  }
  return nlohmann::json{{"byAdapter", by_adapter}, {"pricing", price_table_json(prices_)}};
}

Result<nlohmann::json> LedgerFigures::efficiency(const LedgerPeriod& period) {
  auto runs = period_runs(database_, period);
  if (!runs) return failure(runs.error());
  // The hit ratio is the share of all input that was read from a cache; the savings are priced
  // from the table, since no tool reports them.
  std::int64_t input = 0, cache_read = 0;
  double savings = 0;
  nlohmann::json by_adapter = nlohmann::json::object();
  for (const auto& [adapter, spend] : spend_by_adapter(*runs, prices_)) {
    // The overall ratio comes from these sums, not from averaging the adapters' ratios: 90 of 100
    // tokens for one and 0 of 900 for another give 90 / 1000 = 0.09, not 0.45.
    input += spend.input();
    cache_read += spend.usage.cache_read;
    // An adapter missing from the price table adds nothing to the savings, though its tokens still
    // count in the ratio.
    savings += cache_savings(prices_, adapter, spend.usage.cache_read).value_or(0);
    by_adapter[adapter] = {{"cacheHitRatio", share(spend.usage.cache_read, spend.input())}};
  }
  return nlohmann::json{{"overall",
                         {{"cacheHitRatio", share(cache_read, input)},
                          {"estimatedSavings", dollars(savings)},
                          {"totalCacheReadTokens", cache_read},
                          {"totalInputTokens", input}}},
                        {"byAdapter", by_adapter}};
}

}  // namespace kestrune::sidecar
