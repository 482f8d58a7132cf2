/*
 * Turns finished agent runs into numbered reports and lists those reports. Each stored row also
 * carries a mark, the finish time and id of the last run taken in, which ReflectReport does not
 * expose. consolidate reads the newest mark, gathers the agent output of the runs after it, hands
 * them to the caller's function and stores the result with the advanced mark, all in one
 * transaction.
 */
#include "sidecar/store/reflect_report_repository.h"

#include <chrono>

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

ReflectReport read_report(Statement& row) {
  // With exceptions turned off, unreadable JSON yields a discarded value, which becomes an empty
  // object below, so one bad row does not fail the whole list.
  nlohmann::json report = nlohmann::json::parse(row.text(5), nullptr, false);
  return {row.text(0), row.integer(1), row.text(2),
          row.text(3), row.integer(4), report.is_discarded() ? nlohmann::json::object() : std::move(report)};
}

// The agent's own lines of a run's transcript, in order.
Result<std::string> run_output(Connection& connection, std::string_view run_id) {
  auto statement = connection.prepare(
      "SELECT content FROM transcript_messages WHERE run_id = ?1 AND role = 'agent' ORDER BY id");
  if (!statement) return failure(statement.error());
  auto lines = collect_rows(statement->bind(run_id), [](Statement& row) { return row.text(0); });
  if (!lines) return failure(lines.error());
  std::string output;
  for (const std::string& line : *lines) {
    output += line;
    // Adds only a missing line end: "a" and "b\n" join to "a\nb\n".
    if (!line.ends_with('\n')) output += '\n';
  }
  return output;
}

}  // namespace

Result<std::vector<ReflectReport>> ReflectReportRepository::list() {
  return database_.with_connection([](Connection& connection) -> Result<std::vector<ReflectReport>> {
    auto statement = connection.prepare(
        "SELECT id, dream_number, created_at, trigger, duration_ms, report_json FROM reflect_reports"
        " ORDER BY dream_number DESC");
    if (!statement) return failure(statement.error());
    return collect_rows(*statement, read_report);
  });
}

Result<ReflectReport> ReflectReportRepository::consolidate(
    std::int64_t most_runs, std::string_view trigger,
    const std::function<nlohmann::json(const std::vector<FinishedRunText>&)>& make) {
  // A steady clock keeps wall-clock changes out of the duration. It starts before the transaction,
  // so time spent getting into it counts too.
  const auto started = std::chrono::steady_clock::now();
  return database_.transaction([&](Connection& connection) -> Result<ReflectReport> {
    auto last = connection.prepare(
        "SELECT dream_number, last_run_finished_at, last_run_id FROM reflect_reports"
        " ORDER BY dream_number DESC LIMIT 1");
    if (!last) return failure(last.error());
    auto found = last->step();
    if (!found) return failure(found.error());
    std::int64_t number = *found ? last->integer(0) + 1 : 1;
    // A null mark, left when no report so far has taken in a run, lifts the lower bound in the
    // query below.
    std::optional<std::string> after_time = *found ? last->optional_text(1) : std::nullopt;
    std::optional<std::string> after_id = *found ? last->optional_text(2) : std::nullopt;

    // Runs are taken in by the order they finished, the id breaking ties, so none is skipped or
    // taken twice when more than `most_runs` wait.
    auto runs = connection.prepare(
        "SELECT id, pipeline_role, repository, finished_at FROM agent_runs"
        " WHERE finished_at IS NOT NULL"
        " AND (owner_kind IN ('task', 'mission') OR (owner_kind IS NULL AND task_id IS NOT NULL))"
        " AND (?1 IS NULL OR finished_at > ?1 OR (finished_at = ?1 AND id > ?2))"
        " ORDER BY finished_at, id LIMIT ?3");
    if (!runs) return failure(runs.error());
    struct Row {
      FinishedRunText run;
      std::string finished_at;
    };
    // With a limit of 2 and runs A, B and C waiting, this call takes A and B, and the next one
    // starts after B. The filter also accepts rows with a task but no owner kind, the form in
    // which the schema step that rebuilt agent_runs copied them.
    auto rows = collect_rows(runs->bind(after_time, after_id.value_or(""), most_runs), [](Statement& row) {
      return Row{{row.text(0), row.text(1), row.optional_text(2), {}}, row.text(3)};
    });
    if (!rows) return failure(rows.error());
    std::vector<FinishedRunText> texts;
    for (Row& row : *rows) {
      auto output = run_output(connection, row.run.id);
      if (!output) return failure(output.error());
      row.run.output = std::move(*output);
      // Copied, not moved, because the last row's id is still needed for the mark.
      texts.push_back(row.run);
    }
    // Without new runs the old mark is carried into the new row. Storing null instead would make
    // the next consolidation start again from the first run.
    if (!rows->empty()) {
      after_time = rows->back().finished_at;
      after_id = rows->back().run.id;
    }

    // Braced values are evaluated left to right, so created_at is stamped before `make` runs. The
    // transaction stays open for as long as `make` takes.
    ReflectReport report{new_record_id("reflect"), number, now_iso8601(),
                         std::string(trigger),     0,      make(texts)};
    // Set after `make` has returned but before the insert, whose own time is therefore not
    // included.
    report.duration_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started)
            .count();
    auto insert = connection.prepare(
        "INSERT INTO reflect_reports (id, dream_number, created_at, trigger, duration_ms, report_json,"
        " last_run_finished_at, last_run_id) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
    if (!insert) return failure(insert.error());
    // The replace handler swaps invalid UTF-8 for a replacement character, where the default
    // handler would throw. The report returned to the caller keeps its strings as `make` gave
    // them.
    if (auto stored =
            insert
                ->bind(report.id, report.dream_number, report.created_at, report.trigger, report.duration_ms,
                       report.report.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                       after_time, after_id)
                .run();
        !stored)
      return failure(stored.error());
    return report;
  });
}

}  // namespace kestrune::sidecar
