/*
 * Keeps missions in their table and writes an audit event when one is launched or ends. The
 * repository's methods open their own connection or transaction scope, while the free functions
 * take a Connection so that a caller can fold them into a transaction of its own. A mission is
 * stored as running, and the functions that end one act only on a running mission, so an end
 * already stored is not overwritten. Whole missions are read through one column list and one row
 * reader, which must agree.
 */
#include "sidecar/store/mission_repository.h"

#include <algorithm>

#include "sidecar/store/audit_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// The order is a contract with read_mission, which picks columns by index, from 0 for id to 28 for
// error. A new column has to be added in both places.
constexpr std::string_view mission_columns =
    "id, intent, intent_class, assigned_adapter, assigned_model, mode, status, auto_model,"
    " optimization_strategy, token_budget, attachments_json, result_summary, result_content, result_type,"
    " key_findings, tokens_in, tokens_out, duration_ms, pattern_group, promoted_to_goal_id,"
    " mission_file_exported_at, mission_file_path, sandbox_write, context_inherited, project_id,"
    " cost_estimate_json, created_at, completed_at, error";

// The braces fill Mission by position, so the indexes must also follow the order in which the
// struct declares its fields. Neighbours such as tokens_in and tokens_out share a type; swapping
// them would still compile and quietly cross the values.
Mission read_mission(Statement& row) {
  return {row.text(0),           row.text(1),           row.optional_text(2),  row.text(3),
          row.optional_text(4),  row.text(5),           row.text(6),           row.integer(7) != 0,
          row.text(8),           row.integer(9),        row.text(10),          row.optional_text(11),
          row.optional_text(12), row.optional_text(13), row.text(14),          row.integer(15),
          row.integer(16),       row.integer(17),       row.optional_text(18), row.optional_text(19),
          row.optional_text(20), row.optional_text(21), row.integer(22) != 0,  row.integer(23) != 0,
          row.optional_text(24), row.optional_text(25), row.text(26),          row.optional_text(27),
          row.optional_text(28)};
}

// An unknown id is a success holding an empty optional; only a database error is a failure.
// Callers therefore test two levels before they use the mission.
Result<std::optional<Mission>> find_mission(Connection& connection, std::string_view id) {
  auto statement =
      connection.prepare("SELECT " + std::string(mission_columns) + " FROM missions WHERE id = ?1");
  if (!statement) return failure(statement.error());
  auto row = statement->bind(id).step();
  if (!row) return failure(row.error());
  if (!*row) return std::nullopt;
  return read_mission(*statement);
}

// A start time that cannot be parsed gives 0, and so does a clock that was set back since the
// start. A start at 12:00:00.000 and an end at 12:00:02.500 give 2500.
std::int64_t milliseconds_since(std::string_view created_at, std::chrono::system_clock::time_point now) {
  auto started = parse_iso8601(created_at);
  if (!started) return 0;
  return std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::milliseconds>(now - *started).count());
}

// A mission's end, however it came, is kept in the audit record.
Result<void> audit_mission_end(Connection& connection, std::string_view id, std::string_view intent,
                               std::string_view adapter, std::string_view status,
                               const std::optional<std::string>& error) {
  // An intent "Fix tests" that failed with "timeout" reads "Fix tests: failed — timeout"; without
  // an error the text stops after the status.
  std::string content = std::string(intent) + ": " + std::string(status);
  if (error) content += " — " + *error;
  return append_audit_event(connection, {"mission_ended", "system", std::string(adapter), "mission",
                                         std::string(id), std::move(content), std::nullopt});
}

}  // namespace

// Matches by id alone, whatever the mission's status; an unknown id changes no row.
Result<void> set_mission_adapter(Connection& connection, std::string_view id, std::string_view adapter) {
  auto statement = connection.prepare("UPDATE missions SET assigned_adapter = ?2 WHERE id = ?1");
  if (!statement) return failure(statement.error());
  return statement->bind(id, adapter).run();
}

Result<bool> store_mission_end(Connection& connection, std::string_view id, const MissionEnd& end) {
  auto mission = find_mission(connection, id);
  if (!mission) return failure(mission.error());
  // An unknown id and a mission that has already ended both answer false, with nothing written and
  // no audit event, so a late end cannot replace an earlier one.
  if (!*mission || (*mission)->status != "running") return false;
  auto now = std::chrono::system_clock::now();
  // Nulls in `end` overwrite what the row held, for the error, content, summary and cost estimate
  // alike. Only result_type is spared: it becomes 'markdown' when there is content and otherwise
  // keeps its value.
  auto statement = connection.prepare(
      "UPDATE missions SET status = ?2, error = ?3, result_content = ?4, result_summary = ?5,"
      " result_type = CASE WHEN ?4 IS NULL THEN result_type ELSE 'markdown' END, key_findings = ?6,"
      " tokens_in = ?7, tokens_out = ?8, cost_estimate_json = ?9, completed_at = ?10, duration_ms = ?11"
      " WHERE id = ?1");
  if (!statement) return failure(statement.error());
  // The same `now` serves the completion time and the duration, so the two agree. The start comes
  // from the mission read above.
  auto stored = statement
                    ->bind(id, end.status, end.error, end.result_content, end.result_summary,
                           end.key_findings, end.tokens_in, end.tokens_out, end.cost_estimate_json,
                           iso8601(now), milliseconds_since((*mission)->created_at, now))
                    .run();
  if (!stored) return failure(stored.error());
  // A failed audit is passed on as a failure although the update has already run; the caller's
  // transaction has to be abandoned then, or the end would stay without its event.
  auto audited = audit_mission_end(connection, id, (*mission)->intent, (*mission)->assigned_adapter,
                                   end.status, end.error);
  if (!audited) return failure(audited.error());
  return true;
}

Result<std::vector<std::string>> fail_running_missions(Connection& connection, std::string_view message) {
  // RETURNING names exactly the rows this update changed, so no separate query can disagree with
  // it. SQLite promises no order for them, hence the ids come in no set order. The duration_ms
  // column stays as it was.
  auto statement = connection.prepare(
      "UPDATE missions SET status = 'failed', error = ?1, completed_at = ?2 WHERE status = 'running'"
      " RETURNING id, intent, assigned_adapter");
  if (!statement) return failure(statement.error());
  struct Failed {
    std::string id, intent, adapter;
  };
  // The rows are gathered as owned strings first, and the audit inserts start only afterwards.
  // With no running mission the list is empty and no event is written.
  auto failed = collect_rows(statement->bind(message, now_iso8601()), [](Statement& row) {
    return Failed{row.text(0), row.text(1), row.text(2)};
  });
  if (!failed) return failure(failed.error());
  std::vector<std::string> ids;
  for (const Failed& mission : *failed) {
    auto audited = audit_mission_end(connection, mission.id, mission.intent, mission.adapter, "failed",
                                     std::string(message));
    if (!audited) return failure(audited.error());
    ids.push_back(mission.id);
  }
  return ids;
}

// An unknown mission and one without images both give an empty list.
Result<std::vector<MissionImage>> MissionRepository::images(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::vector<MissionImage>> {
    auto statement = connection.prepare(
        "SELECT media_type, bytes FROM mission_images WHERE mission_id = ?1 ORDER BY position");
    if (!statement) return failure(statement.error());
    return collect_rows(statement->bind(id), [](Statement& row) {
      return MissionImage{row.text(0), row.blob(1)};
    });
  });
}

Result<Mission> MissionRepository::create(const NewMission& mission,
                                          const WithNewRecord<Mission>& with_mission) {
  std::string id = new_record_id("mission");
  // The mission row, its launch event, its images and whatever `with_mission` adds share this
  // transaction; a failure in any of them is returned from the lambda as the transaction's result.
  auto created = database_.transaction([&](Connection& connection) -> Result<std::optional<Mission>> {
    auto statement = connection.prepare(
        "INSERT INTO missions (id, intent, assigned_adapter, assigned_model, mode, status, auto_model,"
        " optimization_strategy, token_budget, attachments_json, sandbox_write, context_inherited,"
        " project_id, created_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, 'running', ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13)");
    if (!statement) return failure(statement.error());
    // The status is a literal in the SQL, so the placeholders skip it: ?5 is the mode and ?6
    // already auto_model. Flags go in as 1 or 0, which read_mission turns back with a comparison
    // to 0.
    auto stored = statement
                      ->bind(id, mission.intent, mission.assigned_adapter, mission.assigned_model,
                             mission.mode, mission.auto_model ? 1 : 0, mission.optimization_strategy,
                             mission.token_budget, mission.attachments_json, mission.sandbox_write ? 1 : 0,
                             mission.context_inherited ? 1 : 0, mission.project_id, now_iso8601())
                      .run();
    if (!stored) return failure(stored.error());
    auto audited =
        append_audit_event(connection, {"mission_launched", "user", mission.assigned_adapter, "mission", id,
                                        mission.intent + " (" + mission.mode + ")", std::nullopt});
    if (!audited) return failure(audited.error());
    // The index in the vector, counted from 0, becomes the position that images() sorts by, which
    // preserves the sending order.
    for (std::size_t position = 0; position < mission.images.size(); ++position) {
      auto image = connection.prepare(
          "INSERT INTO mission_images (mission_id, position, media_type, bytes) VALUES (?1, ?2, ?3, ?4)");
      if (!image) return failure(image.error());
      const MissionImage& attached = mission.images[position];
      if (auto kept = image->bind(id, position, attached.media_type, Blob{attached.bytes}).run(); !kept)
        return failure(kept.error());
    }
    auto made = find_mission(connection, id);
    // Leaves early on a read failure, a missing row or an empty callback, so the call below can
    // dereference `made` twice.
    if (!made || !*made || !with_mission) return made;
    // The mission was read before this call, so changes the callback makes to the mission's own
    // row do not show in the value create() returns.
    if (auto added = with_mission(connection, **made); !added) return failure(added.error());
    return made;
  });
  if (!created) return failure(created.error());
  if (!*created) return failure("The new mission was not found after storing it");
  return std::move(**created);
}

Result<Page<Mission>> MissionRepository::list(const MissionFilter& filter) {
  return database_.with_connection([&](Connection& connection) -> Result<Page<Mission>> {
    // A null status makes the first condition true for every row, so one statement serves filtered
    // and unfiltered lists. Among missions with the same created_at, rowid puts the later insert
    // first.
    auto statement = connection.prepare("SELECT " + std::string(mission_columns) +
                                        " FROM missions WHERE (?1 IS NULL OR status = ?1)"
                                        " ORDER BY created_at DESC, rowid DESC LIMIT ?2");
    if (!statement) return failure(statement.error());
    auto records = collect_rows(statement->bind(filter.status, filter.limit), read_mission);
    if (!records) return failure(records.error());
    // Counts all matches without the limit: with 120 running missions and a limit of 50, the page
    // holds 50 records and a total of 120.
    auto count = connection.prepare("SELECT COUNT(*) FROM missions WHERE (?1 IS NULL OR status = ?1)");
    if (!count) return failure(count.error());
    auto total = single_integer(count->bind(filter.status));
    if (!total) return failure(total.error());
    return Page<Mission>{std::move(*records), *total};
  });
}

Result<std::optional<Mission>> MissionRepository::find(std::string_view id) {
  return database_.with_connection([&](Connection& connection) { return find_mission(connection, id); });
}

Result<std::optional<Mission>> MissionRepository::finish(std::string_view id, std::string_view status) {
  auto now = std::chrono::system_clock::now();
  return database_.transaction([&](Connection& connection) -> Result<std::optional<Mission>> {
    auto mission = find_mission(connection, id);
    // One test covers three cases, each answered with what was read: a failure, no such mission,
    // or a mission already ended.
    if (!mission || !*mission || (*mission)->status != "running") return mission;
    auto started = parse_iso8601((*mission)->created_at);
    std::int64_t duration =
        started ? std::max<std::int64_t>(
                      0, std::chrono::duration_cast<std::chrono::milliseconds>(now - *started).count())
                : 0;
    // Writes only status and end stamps; error, results and token counts stay as they are, unlike
    // in store_mission_end.
    auto statement = connection.prepare(
        "UPDATE missions SET status = ?2, completed_at = ?3, duration_ms = ?4 WHERE id = ?1");
    if (!statement) return failure(statement.error());
    if (auto updated = statement->bind(id, status, iso8601(now), duration).run(); !updated)
      return failure(updated.error());
    auto audited = audit_mission_end(connection, id, (*mission)->intent, (*mission)->assigned_adapter, status,
                                     std::nullopt);
    if (!audited) return failure(audited.error());
    // Read again because `mission` still holds the state from before the update.
    return find_mission(connection, id);
  });
}

Result<std::optional<Mission>> MissionRepository::record_export(std::string_view id, std::string_view path,
                                                                std::string_view at) {
  return database_.transaction([&](Connection& connection) -> Result<std::optional<Mission>> {
    // A later export replaces the path and time of an earlier one. An unknown id updates nothing,
    // and the read below then answers null.
    auto statement = connection.prepare(
        "UPDATE missions SET mission_file_path = ?2, mission_file_exported_at = ?3 WHERE id = ?1");
    if (!statement) return failure(statement.error());
    if (auto updated = statement->bind(id, path, at).run(); !updated) return failure(updated.error());
    return find_mission(connection, id);
  });
}

Result<std::optional<Mission>> MissionRepository::record_promotion(std::string_view id,
                                                                   std::string_view goal_id) {
  return database_.transaction([&](Connection& connection) -> Result<std::optional<Mission>> {
    // The IS NULL condition lets the first goal win. After a promotion to goal A, a call with goal
    // B changes nothing and still succeeds, returning the mission with A; the caller learns which
    // goal holds by comparing promoted_to_goal_id.
    auto statement = connection.prepare(
        "UPDATE missions SET promoted_to_goal_id = ?2 WHERE id = ?1 AND promoted_to_goal_id IS NULL");
    if (!statement) return failure(statement.error());
    if (auto updated = statement->bind(id, goal_id).run(); !updated) return failure(updated.error());
    return find_mission(connection, id);
  });
}

}  // namespace kestrune::sidecar
