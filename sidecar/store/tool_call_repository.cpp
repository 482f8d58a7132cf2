/*
 * Stores tool calls and reads figures from them. A call is inserted with its first status and may
 * later be settled by run and call key; both functions work on the caller's connection, so they
 * can join a transaction already under way. The `ToolCallRepository` methods open their own access
 * to the database and only read, counting over the table as it stands.
 */
#include "sidecar/store/tool_call_repository.h"

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

// The record's own `id` and `created_at` are ignored, so a caller may leave them empty. The new id
// is not handed back, which leaves run and call key as the way to find the row again.
Result<void> insert_tool_call(Connection& connection, const ToolCallRecord& call) {
  auto statement = connection.prepare(
      "INSERT INTO tool_calls (id, run_id, adapter, tool_name, target_path, args_summary, scope_status,"
      " destructive_match, status, call_key, created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, "
      "?11)");
  if (!statement) return failure(statement.error());
  return statement
      ->bind(new_record_id("tool"), call.run_id, call.adapter, call.tool_name, call.target_path,
             call.args_summary, call.scope_status, call.destructive_match, call.status, call.call_key,
             now_iso8601())
      .run();
}

// Updates every call of the run with this key. A call stored without a key can never match, since
// NULL equals nothing in SQL, and finding no call is still success.
Result<void> settle_tool_call(Connection& connection, std::string_view run_id, std::string_view call_key,
                              std::string_view status) {
  auto statement =
      connection.prepare("UPDATE tool_calls SET status = ?3 WHERE run_id = ?1 AND call_key = ?2");
  if (!statement) return failure(statement.error());
  return statement->bind(run_id, call_key, status).run();
}

Result<ToolCallTotals> ToolCallRepository::totals() {
  return database_.with_connection([&](Connection& connection) -> Result<ToolCallTotals> {
    // Each comparison gives 1 or 0, so its sum is a count: statuses error, success, error add up
    // to 2. SUM over an empty table is NULL, which `COALESCE` turns into 0. One call can count
    // under several figures.
    auto statement = connection.prepare(
        "SELECT COUNT(*), COALESCE(SUM(status = 'error'), 0), COALESCE(SUM(scope_status = 'out_of_scope'), "
        "0),"
        " COALESCE(SUM(destructive_match IS NOT NULL), 0) FROM tool_calls");
    if (!statement) return failure(statement.error());
    auto row = statement->step();
    if (!row) return failure(row.error());
    if (!*row) return ToolCallTotals{};
    return ToolCallTotals{statement->integer(0), statement->integer(1), statement->integer(2),
                          statement->integer(3)};
  });
}

Result<std::map<std::string, std::int64_t>> ToolCallRepository::by_adapter() {
  return database_.with_connection(
      [&](Connection& connection) -> Result<std::map<std::string, std::int64_t>> {
        auto statement = connection.prepare(
            "SELECT adapter, COUNT(*) FROM tool_calls WHERE adapter IS NOT NULL GROUP BY adapter ORDER BY "
            "adapter");
        if (!statement) return failure(statement.error());
        auto rows =
            collect_rows(*statement, [](Statement& row) { return std::pair(row.text(0), row.integer(1)); });
        if (!rows) return failure(rows.error());
        // The grouping yields each adapter once, so no entry is lost when the rows become map
        // keys.
        return std::map<std::string, std::int64_t>(rows->begin(), rows->end());
      });
}

Result<std::vector<ToolCallRecord>> ToolCallRepository::recent(std::int64_t limit) {
  return database_.with_connection([&](Connection& connection) -> Result<std::vector<ToolCallRecord>> {
    // The columns follow the field order of `ToolCallRecord`, which is filled by position below.
    // `rowid` puts the later insert first among equal timestamps.
    auto statement = connection.prepare(
        "SELECT id, run_id, adapter, tool_name, target_path, args_summary, scope_status, destructive_match,"
        " status, call_key, created_at FROM tool_calls ORDER BY created_at DESC, rowid DESC LIMIT ?1");
    if (!statement) return failure(statement.error());
    return collect_rows(statement->bind(limit), [](Statement& row) {
      return ToolCallRecord{row.text(0),          row.text(1),          row.optional_text(2),
                            row.text(3),          row.optional_text(4), row.optional_text(5),
                            row.text(6),          row.optional_text(7), row.text(8),
                            row.optional_text(9), row.text(10)};
    });
  });
}

}  // namespace kestrune::sidecar
