/*
 * Reads agent runs as sessions by joining shared SQL fragments: one names the tables and the kinds
 * of run that count, one filters by adapter and search text, one lists the columns. The listing
 * uses all three, and the lookup by id leaves out the filter, so both agree on what a session run
 * is. The free functions work on the imported_sessions table through a connection the caller
 * passes in, so their statements run within whatever the caller has open on it.
 */
#include "sidecar/store/session_run_repository.h"

#include <algorithm>
#include <cctype>

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// Task runs (the runner's, and those a status change started) and mission runs; the runs of design
// documents, goal checks and chat replies are parts of other work.
constexpr std::string_view session_runs_from =
    " FROM agent_runs r"
    " LEFT JOIN tasks t ON t.id = r.task_id"
    " LEFT JOIN missions m ON r.owner_kind = 'mission' AND m.id = r.owner_id"
    " LEFT JOIN goals g ON g.id = COALESCE(t.goal_id, r.goal_id)"
    " WHERE (r.owner_kind IN ('task', 'mission') OR (r.owner_kind IS NULL AND r.task_id IS NOT NULL))";

// ?1 the adapter (or "cloud"), ?2 a LIKE pattern of the lower-cased search text.
constexpr std::string_view session_run_filter =
    " AND (?1 IS NULL OR (?1 = 'cloud' AND r.adapter LIKE 'cloud:%') OR r.adapter = ?1)"
    " AND (?2 IS NULL OR lower(COALESCE(t.title, m.intent, '')) LIKE ?2 ESCAPE '\\'"
    "  OR lower(COALESCE(g.title, '')) LIKE ?2 ESCAPE '\\' OR lower(r.adapter) LIKE ?2 ESCAPE '\\'"
    "  OR EXISTS (SELECT 1 FROM transcript_messages tm WHERE tm.run_id = r.id"
    "   AND lower(tm.content) LIKE ?2 ESCAPE '\\'))";

// The order here is a contract with read_session_run, which reads by position. The message is
// passed on only for a status other than queued, running or completed, so a completed run with a
// message still shows no error.
constexpr std::string_view session_run_columns =
    "SELECT r.id, r.adapter, r.status, r.started_at, r.finished_at, r.task_id, COALESCE(t.title, m.intent),"
    " g.title, (SELECT COUNT(*) FROM transcript_messages tm WHERE tm.run_id = r.id), r.tokens_in,"
    " r.tokens_out, r.pipeline_role,"
    " CASE WHEN r.status IN ('queued', 'running', 'completed') THEN NULL ELSE r.message END";

// The indexes follow session_run_columns and the braces follow the member order of SessionRun, so
// a new column must go into all three at the same place.
SessionRun read_session_run(Statement& row) {
  return {row.text(0),          row.text(1),          row.text(2),          row.text(3),
          row.optional_text(4), row.optional_text(5), row.optional_text(6), row.optional_text(7),
          row.integer(8),       row.integer(9),       row.integer(10),      row.text(11),
          row.optional_text(12)};
}

// The search text as a LIKE pattern that matches it anywhere, its own % and _ taken literally.
std::optional<std::string> like_pattern(const std::optional<std::string>& text) {
  // No text gives no pattern, which is the case the filter's "?2 IS NULL" branch lets through. An
  // empty text gives "%%", which matches any non-null value.
  if (!text) return std::nullopt;
  std::string pattern = "%";
  for (char c : *text) {
    // The backslash is the ESCAPE character named in session_run_filter, so it must itself be
    // escaped. The text 50%_A becomes %50\%\_a%.
    if (c == '%' || c == '_' || c == '\\') pattern += '\\';
    // The cast is needed because tolower is undefined for negative char values, which bytes of
    // UTF-8 text can be.
    pattern += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return pattern + "%";
}

std::string_view order_of(SessionRunSort sort) {
  switch (sort) {
    case SessionRunSort::tokens:
      return "r.tokens_in + r.tokens_out";
    case SessionRunSort::adapter:
      return "r.adapter";
    case SessionRunSort::duration:
      // A run without a finish time is measured up to now, so it sorts by its age so far. The
      // difference is in days: six hours give 0.25.
      return "julianday(COALESCE(r.finished_at, strftime('%Y-%m-%dT%H:%M:%fZ', 'now'))) - "
             "julianday(r.started_at)";
    case SessionRunSort::date:
      break;
  }
  return "r.started_at";
}

}  // namespace

// The count runs without the limit, so the page carries the number of all matches: with 250
// matches and a limit of 100 it holds 100 runs and a total of 250.
Result<Page<SessionRun>> SessionRunRepository::list(const SessionRunQuery& query) {
  return database_.with_connection([&](Connection& connection) -> Result<Page<SessionRun>> {
    std::optional<std::string> pattern = like_pattern(query.text);
    auto counted = connection.prepare("SELECT COUNT(*)" + std::string(session_runs_from) +
                                      std::string(session_run_filter));
    if (!counted) return failure(counted.error());
    auto total = single_integer(counted->bind(query.adapter, pattern));
    if (!total) return failure(total.error());

    // The order is one of a fixed few, never text from the request.
    std::string direction = query.ascending ? " ASC" : " DESC";
    // The rowid breaks ties in the same direction, so equal keys keep a stable order and flipping
    // the direction reverses the list exactly. The filter's parameters keep numbers 1 and 2, which
    // leaves 3 for the limit.
    auto statement = connection.prepare(
        std::string(session_run_columns) + std::string(session_runs_from) + std::string(session_run_filter) +
        " ORDER BY " + std::string(order_of(query.sort)) + direction + ", r.rowid" + direction + " LIMIT ?3");
    if (!statement) return failure(statement.error());
    auto runs = collect_rows(statement->bind(query.adapter, pattern, query.limit), read_session_run);
    if (!runs) return failure(runs.error());
    return Page<SessionRun>{std::move(*runs), *total};
  });
}

Result<std::optional<SessionRun>> SessionRunRepository::find(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<SessionRun>> {
    // The condition can be appended because the shared fragment ends in a parenthesised WHERE
    // clause. The id of a run of another kind therefore finds nothing.
    auto statement = connection.prepare(std::string(session_run_columns) + std::string(session_runs_from) +
                                        " AND r.id = ?1");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(id).step();
    if (!row) return failure(row.error());
    if (!*row) return std::nullopt;
    return read_session_run(*statement);
  });
}

Result<std::optional<ImportedSession>> find_imported_session(Connection& connection, std::string_view adapter,
                                                             std::string_view session_id) {
  auto statement = connection.prepare(
      "SELECT task_id, message_count FROM imported_sessions WHERE adapter = ?1 AND session_id = ?2");
  if (!statement) return failure(statement.error());
  auto row = statement->bind(adapter, session_id).step();
  if (!row) return failure(row.error());
  if (!*row) return std::nullopt;
  return ImportedSession{statement->text(0), statement->integer(1)};
}

Result<std::optional<std::pair<std::string, std::string>>> session_of_task(Connection& connection,
                                                                           std::string_view task_id) {
  auto statement = connection.prepare("SELECT adapter, session_id FROM imported_sessions WHERE task_id = ?1");
  if (!statement) return failure(statement.error());
  auto row = statement->bind(task_id).step();
  if (!row) return failure(row.error());
  if (!*row) return std::nullopt;
  return std::pair{statement->text(0), statement->text(1)};
}

// The import time is taken here rather than from the caller. The insert has no conflict clause, so
// it does not update the message count of a session already stored.
Result<void> store_imported_session(Connection& connection, std::string_view adapter,
                                    std::string_view session_id, const ImportedSession& imported) {
  auto statement = connection.prepare(
      "INSERT INTO imported_sessions (adapter, session_id, task_id, message_count, imported_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!statement) return failure(statement.error());
  return statement->bind(adapter, session_id, imported.task_id, imported.message_count, now_iso8601()).run();
}

}  // namespace kestrune::sidecar
