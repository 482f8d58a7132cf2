/*
 * Stores goals as rows of `goals` and moves them between statuses; every read of a goal goes
 * through one column list and one row reader. The free functions work on a connection the caller
 * already holds, so several can share a transaction, while the GoalRepository methods take the
 * database lock themselves. Both ways of changing a status read the goal before and after the
 * update, set progress to 100 for "done" and write an audit event on the same connection.
 */
#include "sidecar/store/goal_repository.h"

#include <nlohmann/json.hpp>

#include "sidecar/store/audit_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"
#include "sidecar/store/status_transition.h"

namespace kestrune::sidecar {

namespace {

// The order is a contract with read_goal, which reads by position: id is column 0, the image count
// 13 and kept_branches 20. A new column goes at the end, or every later index there must move.
constexpr std::string_view goal_columns =
    "id, title, description, status, current_stage, project_id, sandbox_id, progress_percent,"
    " pipeline_profile_id, target_branch, optimization_strategy, auto_model, paper_id,"
    " (SELECT COUNT(*) FROM goal_images WHERE goal_images.goal_id = goals.id), created_at, updated_at,"
    " launch_adapter, landed_branch, landed_commit, landing_error, kept_branches";

// Each filter is either absent (a NULL parameter) or must match.
constexpr std::string_view goal_filter =
    " WHERE (?1 IS NULL OR status = ?1) AND (?2 IS NULL OR project_id = ?2) AND (?3 IS NULL OR paper_id = "
    "?3)";

std::vector<std::string> texts_of(const std::string& stored);

Goal read_goal(Statement& row) {
  return {row.text(0),           row.text(1),           row.text(2),           row.text(3),
          row.optional_text(4),  row.optional_text(5),  row.optional_text(6),  row.integer(7),
          row.text(8),           row.text(9),           row.text(10),          row.integer(11) != 0,
          row.optional_text(12), row.integer(13),       row.text(14),          row.text(15),
          row.optional_text(16), row.optional_text(17), row.optional_text(18), row.optional_text(19),
          texts_of(row.text(20))};
}

// Parsing is told not to throw, so text that is not JSON gives a discarded value, which is not an
// array and ends as an empty list. Elements that are not strings are dropped: ["a", 1] gives just
// "a".
std::vector<std::string> texts_of(const std::string& stored) {
  std::vector<std::string> texts;
  auto parsed = nlohmann::json::parse(stored, nullptr, false);
  if (!parsed.is_array()) return texts;
  for (const auto& text : parsed) {
    if (text.is_string()) texts.push_back(text.get<std::string>());
  }
  return texts;
}

// Each change of a goal's status is kept in the audit record, typed by where the goal went.
Result<void> audit_status_change(Connection& connection, const Goal& goal, std::string_view previous,
                                 std::string_view actor, std::string_view reason) {
  // A change of stage alone is not a status change and leaves no event.
  if (previous == goal.status) return {};
  // A goal titled Docs going from pending to done for the reason merged gives "Docs: pending →
  // done — merged", with the type goal_done.
  std::string content = goal.title + ": " + std::string(previous) + " → " + goal.status;
  if (!reason.empty()) content += " — " + std::string(reason);
  return append_audit_event(
      connection, {"goal_" + goal.status, std::string(actor), goal.launch_adapter, "goal", goal.id,
                   std::move(content), nlohmann::json{{"from", previous}, {"to", goal.status}}.dump()});
}

// A finished goal has come the whole way, however its progress was counted on the way.
Result<void> complete_progress_when_done(Connection& connection, std::string_view id,
                                         std::string_view status) {
  if (status != "done") return {};
  auto statement = connection.prepare("UPDATE goals SET progress_percent = 100 WHERE id = ?1");
  if (!statement) return failure(statement.error());
  return statement->bind(id).run();
}

}  // namespace

Result<std::optional<Goal>> find_goal(Connection& connection, std::string_view id) {
  auto statement = connection.prepare("SELECT " + std::string(goal_columns) + " FROM goals WHERE id = ?1");
  if (!statement) return failure(statement.error());
  auto row = statement->bind(id).step();
  if (!row) return failure(row.error());
  if (!*row) return std::nullopt;
  return read_goal(*statement);
}

// Runs several statements without opening a transaction, so the caller must hold one: a failure
// after the UPDATE, such as a failed audit insert, is undone by the caller's rollback.
Result<std::optional<Goal>> transition_goal(Connection& connection, std::string_view id, std::string_view to,
                                            const std::optional<std::string>& stage,
                                            std::initializer_list<std::string_view> from,
                                            std::string_view reason) {
  // Read before the UPDATE, which overwrites the old status; `from` may name several states, so it
  // cannot tell which one the goal left.
  auto before = find_goal(connection, id);
  if (!before) return failure(before.error());
  if (!*before) return std::nullopt;
  // The check of the old status and the write are one statement. json_each spreads the state list
  // into rows, RETURNING yields a row when the goal moved, and an absent `stage` binds NULL and so
  // clears current_stage.
  auto statement = connection.prepare(
      "UPDATE goals SET status = ?2, current_stage = ?3, updated_at = ?4"
      " WHERE id = ?1 AND status IN (SELECT value FROM json_each(?5)) RETURNING id");
  if (!statement) return failure(statement.error());
  auto changed = statement->bind(id, to, stage, now_iso8601(), state_list(from)).step();
  if (!changed) return failure(changed.error());
  if (!*changed) return std::nullopt;
  // The row from RETURNING does not end the statement; stepping again finishes it and reports any
  // late error.
  if (auto finished = statement->step(); !finished) return failure(finished.error());
  if (auto progress = complete_progress_when_done(connection, id, to); !progress)
    return failure(progress.error());
  // Read again after the progress update, so the caller gets the new status, stage and time and,
  // for "done", 100 percent.
  auto after = find_goal(connection, id);
  if (!after || !*after) return after;
  if (auto audited = audit_status_change(connection, **after, (*before)->status, "system", reason); !audited)
    return failure(audited.error());
  return after;
}

Result<void> set_goal_landing(Connection& connection, std::string_view id,
                              const std::optional<Landed>& landed, const std::optional<std::string>& error) {
  // COALESCE keeps the earlier branch and commit when `landed` is null, while landing_error is
  // written as given: a refused merge records its reason beside the last landing, and a null
  // `error` clears the old reason.
  auto statement = connection.prepare(
      "UPDATE goals SET landed_branch = COALESCE(?2, landed_branch), landed_commit = COALESCE(?3, "
      "landed_commit),"
      " landing_error = ?4, updated_at = ?5 WHERE id = ?1");
  if (!statement) return failure(statement.error());
  std::optional<std::string> branch = landed ? std::optional(landed->branch) : std::nullopt;
  std::optional<std::string> commit = landed ? std::optional(landed->commit) : std::nullopt;
  return statement->bind(id, branch, commit, error, now_iso8601()).run();
}

// Replaces the whole list, as JSON that texts_of reads back; no branches are stored as "[]".
// updated_at stays as it was.
Result<void> set_goal_kept_branches(Connection& connection, std::string_view id,
                                    const std::vector<std::string>& branches) {
  auto statement = connection.prepare("UPDATE goals SET kept_branches = ?2 WHERE id = ?1");
  if (!statement) return failure(statement.error());
  return statement->bind(id, nlohmann::json(branches).dump()).run();
}

Result<std::vector<GoalImage>> goal_images(Connection& connection, std::string_view goal_id) {
  auto statement =
      connection.prepare("SELECT media_type, bytes FROM goal_images WHERE goal_id = ?1 ORDER BY position");
  if (!statement) return failure(statement.error());
  return collect_rows(statement->bind(goal_id), [](Statement& row) {
    return GoalImage{row.text(0), row.blob(1)};
  });
}

// A failure at any step before the commit, `with_goal` included, leaves no part of the goal
// behind. `with_goal` must work on the connection it is given: the database mutex is held and is
// not recursive.
Result<Goal> GoalRepository::create(const NewGoal& goal, const WithNewRecord<Goal>& with_goal) {
  std::string id = new_record_id("goal");
  std::string now = now_iso8601();
  auto created = database_.transaction([&](Connection& connection) -> Result<std::optional<Goal>> {
    auto statement = connection.prepare(
        "INSERT INTO goals (id, title, description, status, project_id, pipeline_profile_id, target_branch,"
        " optimization_strategy, auto_model, paper_id, created_at, updated_at, launch_adapter)"
        " VALUES (?1, ?2, ?3, 'pending', ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?10, ?11)");
    if (!statement) return failure(statement.error());
    auto stored = statement
                      ->bind(id, goal.title, goal.description, goal.project_id, goal.pipeline_profile_id,
                             goal.target_branch, goal.optimization_strategy, goal.auto_model ? 1 : 0,
                             goal.paper_id, now, goal.launch_adapter)
                      .run();
    if (!stored) return failure(stored.error());
    // The two rows name each other, so the goal is stored without a sandbox first and linked once
    // the sandbox row exists.
    if (goal.sandbox) {
      std::string sandbox_id = new_record_id("sandbox");
      auto sandbox = connection.prepare(
          "INSERT INTO sandboxes (id, goal_id, label, status, created_at) VALUES (?1, ?2, ?3, 'active', ?4)");
      if (!sandbox) return failure(sandbox.error());
      if (auto kept = sandbox->bind(sandbox_id, id, goal.title, now).run(); !kept)
        return failure(kept.error());
      auto linked = connection.prepare("UPDATE goals SET sandbox_id = ?2 WHERE id = ?1");
      if (!linked) return failure(linked.error());
      if (auto kept = linked->bind(id, sandbox_id).run(); !kept) return failure(kept.error());
    }
    // The index becomes the stored position, which goal_images sorts by, so images come back in
    // the order given.
    for (std::size_t position = 0; position < goal.images.size(); ++position) {
      auto image = connection.prepare(
          "INSERT INTO goal_images (goal_id, position, media_type, bytes) VALUES (?1, ?2, ?3, ?4)");
      if (!image) return failure(image.error());
      const GoalImage& attached = goal.images[position];
      if (auto kept = image->bind(id, position, attached.media_type, Blob{attached.bytes}).run(); !kept)
        return failure(kept.error());
    }
    // Read back so that the callback and the caller see what the first INSERT did not set: the
    // sandbox id, the image count and the columns' defaults.
    auto made = find_goal(connection, id);
    if (!made || !*made || !with_goal) return made;
    if (auto added = with_goal(connection, **made); !added) return failure(added.error());
    return made;
  });
  if (!created) return failure(created.error());
  if (!*created) return failure("The new goal was not found after storing it");
  return std::move(**created);
}

Result<Page<Goal>> GoalRepository::list(const GoalFilter& filter) {
  return database_.with_connection([&](Connection& connection) -> Result<Page<Goal>> {
    // rowid settles ties between goals with the same created_at, so their order is stable.
    auto statement =
        connection.prepare("SELECT " + std::string(goal_columns) + " FROM goals" + std::string(goal_filter) +
                           " ORDER BY created_at DESC, rowid DESC LIMIT ?4");
    if (!statement) return failure(statement.error());
    auto records = collect_rows(
        statement->bind(filter.status, filter.project_id, filter.paper_id, filter.limit), read_goal);
    if (!records) return failure(records.error());
    // The total uses the same filter but no limit: with 120 matches and a limit of 50, the page
    // has 50 goals and a total of 120. Both queries run under one hold of the lock.
    auto count = connection.prepare("SELECT COUNT(*) FROM goals" + std::string(goal_filter));
    if (!count) return failure(count.error());
    auto total = single_integer(count->bind(filter.status, filter.project_id, filter.paper_id));
    if (!total) return failure(total.error());
    return Page<Goal>{std::move(*records), *total};
  });
}

Result<std::optional<Goal>> GoalRepository::find(std::string_view id) {
  return database_.with_connection([&](Connection& connection) { return find_goal(connection, id); });
}

Result<GoalTransition> GoalRepository::transition(std::string_view id, std::string_view to,
                                                  std::span<const std::string_view> from,
                                                  const std::function<void(const Goal&)>& on_changed) {
  return database_.transaction(
      [&](Connection& connection) -> Result<GoalTransition> {
        auto before = find_goal(connection, id);
        if (!before) return failure(before.error());
        auto changed = change_status_from(connection, "goals", id, to, from);
        if (!changed) return failure(changed.error());
        if (*changed) {
          if (auto progress = complete_progress_when_done(connection, id, to); !progress)
            return failure(progress.error());
        }
        auto goal = find_goal(connection, id);
        if (!goal) return failure(goal.error());
        // A refused move writes no event; one that happened is recorded as the user's, where
        // transition_goal names the system.
        if (*changed && *before && *goal) {
          if (auto audited = audit_status_change(connection, **goal, (*before)->status, "user", {}); !audited)
            return failure(audited.error());
        }
        return GoalTransition{std::move(*goal), *changed};
      },
      [&](const GoalTransition& outcome) {
        // Runs after the commit with the lock still held, so `on_changed` must not call the
        // repository. It must hold a function: an empty one throws when called, with the change
        // already stored.
        if (outcome.changed && outcome.goal) on_changed(*outcome.goal);
      });
}

Result<std::vector<GoalImage>> GoalRepository::images(std::string_view id) {
  return database_.with_connection([&](Connection& connection) { return goal_images(connection, id); });
}

}  // namespace kestrune::sidecar
