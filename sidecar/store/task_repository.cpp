/*
 * Stores tasks, moves them between statuses and sums up their use and remaining work. The free
 * functions run on the caller's connection, and the TaskRepository methods open a connection or
 * transaction around them. Both ways of changing a status read the task before and after the
 * UPDATE and write an audit event from the difference. Only set_status also starts and finishes
 * agent runs, so that a run opens when its task enters "running" and closes when the task leaves
 * it.
 */
#include "sidecar/store/task_repository.h"

#include <nlohmann/json.hpp>

#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/audit_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// The order is fixed by the indexes in read_task, with the subquery last as column 16. It picks
// the latest run by started_at, then rowid, and gives null unless the task has failed.
constexpr std::string_view task_columns =
    "id, goal_id, title, description, status, pipeline_role, assigned_adapter, depends_on, hitl_tier,"
    " spec_id, verify_json, tokens_in, tokens_out, assigned_at, created_at, updated_at,"
    // A failed task's last run ended with the agent's own words for why.
    " (SELECT message FROM agent_runs WHERE agent_runs.task_id = tasks.id AND tasks.status = 'failed'"
    "  ORDER BY agent_runs.started_at DESC, agent_runs.rowid DESC LIMIT 1)";

// A null parameter switches its condition off, so one SQL text covers all four combinations of
// filters. The page and its total both use it, which makes them count the same rows; further
// parameters start at ?3.
constexpr std::string_view task_filter =
    " WHERE (?1 IS NULL OR status = ?1) AND (?2 IS NULL OR goal_id = ?2)";

// Maps by position onto the fields of Task, so the column list, these indexes and the struct must
// change together.
Task read_task(Statement& row) {
  return {row.text(0),          row.optional_text(1),  row.text(2),           row.text(3),
          row.text(4),          row.text(5),           row.text(6),           row.optional_text(7),
          row.text(8),          row.optional_text(9),  row.optional_text(10), row.integer(11),
          row.integer(12),      row.optional_text(13), row.text(14),          row.text(15),
          row.optional_text(16)};
}

// Each change of a task's status is kept in the audit record, typed by where the task went
// ("task_approved", "task_failed", ...).
Result<void> task_audit_status_change(Connection& connection, const Task& task, std::string_view previous,
                                      std::string_view actor, std::string_view note) {
  // Setting a task to the status it already has leaves no audit event.
  if (previous == task.status) return {};
  // A task "Fix login" going from running to failed with the note "timeout" is kept as "Fix login:
  // running → failed — timeout", under the type "task_failed".
  std::string content = task.title + ": " + std::string(previous) + " → " + task.status;
  if (!note.empty()) content += " — " + std::string(note);
  return append_audit_event(
      connection, {"task_" + task.status, std::string(actor), task.assigned_adapter, "task", task.id,
                   std::move(content), nlohmann::json{{"from", previous}, {"to", task.status}}.dump()});
}

}  // namespace

Result<std::optional<Task>> find_task(Connection& connection, std::string_view id) {
  auto statement = connection.prepare("SELECT " + std::string(task_columns) + " FROM tasks WHERE id = ?1");
  if (!statement) return failure(statement.error());
  auto row = statement->bind(id).step();
  if (!row) return failure(row.error());
  if (!*row) return std::nullopt;
  return read_task(*statement);
}

// A task starts as "pending", with assigned_at left out of the insert; the status changes below
// fill it on the first move to "running". The one bound ?10 gives both timestamps the same value.
Result<Task> insert_task(Connection& connection, const NewTask& task, std::optional<std::string> spec_id) {
  std::string id = new_record_id("task");
  auto statement = connection.prepare(
      "INSERT INTO tasks (id, goal_id, title, description, status, pipeline_role, assigned_adapter,"
      " depends_on, hitl_tier, spec_id, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, 'pending', ?5, ?6, ?7, ?8, ?9, ?10, ?10)");
  if (!statement) return failure(statement.error());
  auto stored = statement
                    ->bind(id, task.goal_id, task.title, task.description, task.pipeline_role,
                           task.assigned_adapter, task.depends_on, task.hitl_tier, spec_id, now_iso8601())
                    .run();
  if (!stored) return failure(stored.error());
  auto created = find_task(connection, id);
  if (!created) return failure(created.error());
  if (!*created) return failure("The new task was not found after storing it");
  return std::move(**created);
}

// Starts and ends no agent run and opens no transaction. The status is already written when the
// audit event is added, so the two stand or fall together only inside a transaction of the caller.
Result<std::optional<Task>> transition_task(Connection& connection, std::string_view id, std::string_view to,
                                            std::initializer_list<std::string_view> from,
                                            std::string_view reason) {
  // The UPDATE overwrites the old status, which the audit event needs, so it is read first.
  auto before = find_task(connection, id);
  if (!before) return failure(before.error());
  if (!*before) return std::nullopt;
  // assigned_at is set once: a task first run at 10:00 and run again at 11:00 keeps 10:00, while
  // updated_at moves to 11:00.
  auto statement = connection.prepare(
      "UPDATE tasks SET status = ?2, updated_at = ?3,"
      " assigned_at = CASE WHEN ?2 = 'running' AND assigned_at IS NULL THEN ?3 ELSE assigned_at END"
      " WHERE id = ?1 AND status IN (SELECT value FROM json_each(?4)) RETURNING id");
  if (!statement) return failure(statement.error());
  auto changed = statement->bind(id, to, now_iso8601(), state_list(from)).step();
  if (!changed) return failure(changed.error());
  // The task exists but its status is not in `from`, so nothing was written and nothing is
  // audited.
  if (!*changed) return std::nullopt;
  // Steps past the RETURNING row so the UPDATE is complete before the task is read again.
  if (auto finished = statement->step(); !finished) return failure(finished.error());
  auto after = find_task(connection, id);
  // A failure or a null passes through as it is, because the audit below needs a task to describe.
  if (!after || !*after) return after;
  if (auto audited = task_audit_status_change(connection, **after, (*before)->status, "system", reason);
      !audited)
    return failure(audited.error());
  return after;
}

Result<std::vector<Task>> tasks_of_goal(Connection& connection, std::string_view goal_id) {
  auto statement = connection.prepare("SELECT " + std::string(task_columns) +
                                      " FROM tasks WHERE goal_id = ?1 ORDER BY created_at, rowid");
  if (!statement) return failure(statement.error());
  return collect_rows(statement->bind(goal_id), read_task);
}

Result<Task> TaskRepository::create(const NewTask& task, const WithNewRecord<Task>& with_task) {
  // The insert and `with_task` share one transaction, and an error from the callback becomes the
  // result of the whole create.
  return database_.transaction([&](Connection& connection) -> Result<Task> {
    auto made = insert_task(connection, task, std::nullopt);
    // An empty `with_task` tests false, so a task without extra records leaves here, as does a
    // failed insert.
    if (!made || !with_task) return made;
    if (auto added = with_task(connection, *made); !added) return failure(added.error());
    return made;
  });
}

Result<Page<Task>> TaskRepository::list(const TaskFilter& filter) {
  return database_.with_connection([&](Connection& connection) -> Result<Page<Task>> {
    auto statement =
        connection.prepare("SELECT " + std::string(task_columns) + " FROM tasks" + std::string(task_filter) +
                           " ORDER BY created_at DESC, rowid DESC LIMIT ?3");
    if (!statement) return failure(statement.error());
    auto records = collect_rows(statement->bind(filter.status, filter.goal_id, filter.limit), read_task);
    if (!records) return failure(records.error());
    auto count = connection.prepare("SELECT COUNT(*) FROM tasks" + std::string(task_filter));
    if (!count) return failure(count.error());
    // Counts without the limit: with 120 matching tasks and a limit of 50, the page holds 50
    // records and a total of 120.
    auto total = single_integer(count->bind(filter.status, filter.goal_id));
    if (!total) return failure(total.error());
    return Page<Task>{std::move(*records), *total};
  });
}

Result<std::optional<Task>> TaskRepository::find(std::string_view id) {
  return database_.with_connection([&](Connection& connection) { return find_task(connection, id); });
}

// The five listed statuses carry over to the run unchanged, so "failed" gives "failed"; "rejected"
// gives "completed" and "pending" gives "error".
std::string_view run_status_after(std::string_view task_status) {
  for (std::string_view kept : {"awaiting_review", "approved", "done", "failed", "verify_failed"}) {
    // Returns the literal from the list, not the argument, so the result stays valid after the
    // caller's string is gone.
    if (task_status == kept) return kept;
  }
  // A rejected task's agent did finish; cancelling, archiving or putting the task back stops it.
  return task_status == "rejected" ? "completed" : "error";
}

Result<std::optional<TaskStatusChange>> TaskRepository::set_status(
    std::string_view id, std::string_view status,
    const std::function<void(const TaskStatusChange&)>& on_committed, std::string_view note) {
  // Runs entirely inside the transaction opened at the end of this method, so the earlier status,
  // the update, the audit event and the run changes belong together.
  auto apply = [&](Connection& connection) -> Result<std::optional<TaskStatusChange>> {
    auto before = find_task(connection, id);
    if (!before) return failure(before.error());
    if (!*before) return std::nullopt;
    // Unlike transition_task, this sets no condition on the current status: a person may move a
    // task from any status to any other.
    auto statement = connection.prepare(
        "UPDATE tasks SET status = ?2, updated_at = ?3,"
        " assigned_at = CASE WHEN ?2 = 'running' AND assigned_at IS NULL THEN ?3 ELSE assigned_at END"
        " WHERE id = ?1");
    if (!statement) return failure(statement.error());
    if (auto updated = statement->bind(id, status, now_iso8601()).run(); !updated)
      return failure(updated.error());
    auto after = find_task(connection, id);
    if (!after) return failure(after.error());
    if (!*after) return failure("The task was not found after changing it");

    if (auto audited = task_audit_status_change(connection, **after, (*before)->status, "user", note);
        !audited)
      return failure(audited.error());
    // Moves the task out of `after`, so the audit call has to come before this and the code below
    // must use change.task.
    TaskStatusChange change{std::move(**after), (*before)->status, std::nullopt, std::nullopt, {}};
    bool was_running = change.previous_status == "running";
    bool is_running = status == "running";
    // Compares both sides of the change, so "running" to "running" neither ends nor starts a run,
    // and "pending" to "approved" touches no run either.
    if (was_running && !is_running) {
      change.finished_run_status = run_status_after(status);
      auto finished = finish_agent_run(connection, id, change.finished_run_status);
      if (!finished) return failure(finished.error());
      change.finished_run_id = *finished;
    }
    if (is_running && !was_running) {
      auto started = start_agent_run(connection, id, change.task.assigned_adapter, change.task.pipeline_role);
      if (!started) return failure(started.error());
      change.started_run_id = *started;
    }
    return change;
  };
  // The callback is skipped when the task does not exist. Otherwise it is called without a test
  // for emptiness, so the caller must pass a real function, and it also runs when the status
  // stayed the same.
  return database_.transaction(apply, [&](const std::optional<TaskStatusChange>& change) {
    if (change) on_committed(*change);
  });
}

Result<std::vector<AdapterUsage>> TaskRepository::usage_by_adapter() {
  return database_.with_connection([](Connection& connection) -> Result<std::vector<AdapterUsage>> {
    // A set assigned_at marks a task that has been taken at least once. COUNT(*) counts tasks, so
    // one that was run three times adds 1, with the tokens stored on its row.
    auto statement = connection.prepare(
        "SELECT assigned_adapter, SUM(tokens_in + tokens_out), COUNT(*) FROM tasks"
        " WHERE assigned_at IS NOT NULL GROUP BY assigned_adapter ORDER BY assigned_adapter");
    if (!statement) return failure(statement.error());
    return collect_rows(*statement, [](Statement& row) {
      return AdapterUsage{row.text(0), row.integer(1), row.integer(2)};
    });
  });
}

Result<RemainingWork> TaskRepository::remaining_work() {
  // julianday gives days, so the factor turns them into milliseconds: a run of 90 seconds is 90 /
  // 86400 of a day, or 90000 ms. The join leaves out tasks without a goal.
  return database_.with_connection([](Connection& connection) -> Result<RemainingWork> {
    // A run stopped by a cancel or a reset ("error") did not finish its work, so its length says
    // nothing about how long work takes.
    auto statement = connection.prepare(
        "SELECT (SELECT CAST(ROUND(AVG(julianday(finished_at) - julianday(started_at)) * 86400000.0)"
        "                AS INTEGER)"
        "        FROM agent_runs WHERE finished_at IS NOT NULL AND status <> 'error'),"
        " (SELECT COUNT(*) FROM tasks JOIN goals ON goals.id = tasks.goal_id"
        "  WHERE tasks.status IN ('pending', 'running') AND goals.status IN ('decomposing', 'running'))");
    if (!statement) return failure(statement.error());
    auto row = statement->step();
    if (!row) return failure(row.error());
    if (!*row) return failure("The statement answered no row");
    // AVG over no rows is NULL, so the average stays empty until a run counts, while COUNT(*)
    // answers 0 when there is nothing to do.
    return RemainingWork{statement->optional_integer(0), statement->integer(1)};
  });
}

}  // namespace kestrune::sidecar
