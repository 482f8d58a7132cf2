/*
 * Builds three per-adapter views from stored runs, decisions and tasks, with no limit on their
 * age. Each comes from its own query on one shared connection, and an error in one ends the whole
 * call. The first view is an object keyed by adapter, the other two are arrays of rows sorted by
 * adapter.
 */
#include "sidecar/ledger/performance_figures.h"

#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

Result<nlohmann::json> performance_metrics(Database& database) {
  return database.with_connection([](Connection& connection) -> Result<nlohmann::json> {
    // Finished runs only: a run under way has neither an outcome nor a length yet.
    auto runs = connection.prepare(
        "SELECT r.adapter, COUNT(*), SUM(r.status = 'completed'), SUM(r.tokens_in), SUM(r.tokens_out),"
        " CAST(ROUND(SUM((julianday(r.finished_at) - julianday(r.started_at)) * 86400000.0)) AS INTEGER),"
        " (SELECT COUNT(*) FROM task_decisions d WHERE d.adapter = r.adapter),"
        " (SELECT COUNT(*) FROM task_decisions d WHERE d.adapter = r.adapter AND d.decision = 'rejected')"
        " FROM agent_runs r WHERE r.finished_at IS NOT NULL GROUP BY r.adapter ORDER BY r.adapter");
    if (!runs) return failure(runs.error());
    nlohmann::json by_adapter = nlohmann::json::object();
    for (;;) {
      auto row = runs->step();
      if (!row) return failure(row.error());
      if (!*row) break;
      std::string adapter = runs->text(0);
      // Each group holds at least one run, so the averages below can divide by this without a
      // check.
      double total = static_cast<double>(runs->integer(1));
      // Counts all of the adapter's decisions, whichever runs they followed. It can be zero, which
      // is why the rejection rate checks it.
      std::int64_t decided = runs->integer(6);
      // julianday counts in days, so the query multiplies by 86,400,000 to get milliseconds, and
      // rounds before the cast because a cast alone would cut the fraction off. Three runs
      // totalling 90,000 ms average 30,000.
      by_adapter[adapter] = {
          {"adapter", adapter},
          {"totalRuns", runs->integer(1)},
          {"completionRate", total > 0 ? static_cast<double>(runs->integer(2)) / total : 0.0},
          {"rejectionRate",
           decided > 0 ? static_cast<double>(runs->integer(7)) / static_cast<double>(decided) : 0.0},
          {"avgTokensIn", static_cast<double>(runs->integer(3)) / total},
          {"avgTokensOut", static_cast<double>(runs->integer(4)) / total},
          {"avgDurationMs", static_cast<double>(runs->integer(5)) / total},
      };
    }

    // Covers tasks in every state, so an adapter with no finished run can appear here and be
    // absent from the other two views. Both 'approved' and 'done' count as completed.
    auto tasks = connection.prepare(
        "SELECT assigned_adapter, COUNT(*), SUM(status IN ('approved', 'done')) FROM tasks"
        " GROUP BY assigned_adapter ORDER BY assigned_adapter");
    if (!tasks) return failure(tasks.error());
    auto completion = collect_rows(*tasks, [](Statement& row) -> nlohmann::json {
      return {{"adapter", row.text(0)}, {"total_tasks", row.integer(1)}, {"completed_tasks", row.integer(2)}};
    });
    if (!completion) return failure(completion.error());

    // Finished runs too: the page adds the tokens of the runs under way from its own live record.
    auto tokens = connection.prepare(
        "SELECT adapter, SUM(tokens_in), SUM(tokens_out) FROM agent_runs WHERE finished_at IS NOT NULL"
        " GROUP BY adapter ORDER BY adapter");
    if (!tokens) return failure(tokens.error());
    auto token_rows = collect_rows(*tokens, [](Statement& row) -> nlohmann::json {
      return {{"adapter", row.text(0)},
              {"total_tokens_in", row.integer(1)},
              {"total_tokens_out", row.integer(2)}};
    });
    if (!token_rows) return failure(token_rows.error());
    return nlohmann::json{
        {"byAdapter", by_adapter}, {"completionByAdapter", *completion}, {"tokensByAdapter", *token_rows}};
  });
}

}  // namespace kestrune::sidecar
