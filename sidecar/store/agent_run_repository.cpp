/*
 * Stores agent runs and moves them through their states. The class answers read-only queries on
 * its own connection, while the free functions take the caller's Connection, so that they can join
 * a transaction that also changes tasks or other records. Runs enter in two ways: store_queued_run
 * adds one as 'queued' with an owner, which transition_run then moves on, and start_agent_run adds
 * one already 'running' for a task, which finish_agent_run ends. The functions that open no
 * transaction but run several statements rely on the caller for atomicity.
 */
#include "sidecar/store/agent_run_repository.h"

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

// A filter without a task id binds null, which switches the task condition off. Titles fall back
// from task to spec, mission, goal and then an empty text. The status shown may be the task's:
// with the task 'approved' and two completed runs, the newer shows 'approved' and the older
// 'completed'. If the newest run failed, it shows 'failed' and the older completed one keeps its
// own status, because the latest run is picked whatever its state. Rowid settles runs with equal
// start times.
Result<std::vector<AgentRun>> AgentRunRepository::list(const AgentRunFilter& filter) {
  return database_.with_connection([&](Connection& connection) -> Result<std::vector<AgentRun>> {
    // A task's latest agent run that finished well stands as far as its task has come since
    // (awaiting review, approved, ...): the agent's part of the task is what the run shows.
    auto statement = connection.prepare(
        "SELECT runs.id, runs.task_id, COALESCE(tasks.title, specs.title, missions.intent, goals.title, ''),"
        " runs.adapter, runs.pipeline_role,"
        " CASE WHEN runs.owner_kind = 'task' AND runs.status = 'completed'"
        "  AND tasks.status IN ('awaiting_review', 'approved', 'done', 'verify_failed')"
        "  AND runs.id = (SELECT latest.id FROM agent_runs AS latest"
        "   WHERE latest.task_id = runs.task_id AND latest.owner_kind = 'task'"
        "   ORDER BY latest.started_at DESC, latest.rowid DESC LIMIT 1)"
        "  THEN tasks.status ELSE runs.status END,"
        " runs.tokens_in, runs.tokens_out, runs.started_at, runs.finished_at"
        " FROM agent_runs AS runs"
        " LEFT JOIN tasks ON tasks.id = runs.task_id"
        " LEFT JOIN specs ON runs.owner_kind = 'spec' AND specs.id = runs.owner_id"
        " LEFT JOIN missions ON runs.owner_kind = 'mission' AND missions.id = runs.owner_id"
        " LEFT JOIN goals ON goals.id = runs.goal_id"
        " WHERE (?1 IS NULL OR runs.task_id = ?1)"
        " ORDER BY runs.started_at DESC, runs.rowid DESC LIMIT ?2");
    if (!statement) return failure(statement.error());
    return collect_rows(statement->bind(filter.task_id, filter.limit), [](Statement& row) {
      return AgentRun{row.text(0), row.optional_text(1), row.text(2),    row.text(3), row.text(4),
                      row.text(5), row.integer(6),       row.integer(7), row.text(8), row.optional_text(9)};
    });
  });
}

// Finds the project by the run's goal, else by its task's goal, else by the mission that owns the
// run. The joins are LEFT joins, so a run lacking a task or project still gives a row with nulls
// there; only an unknown run id gives none.
Result<std::optional<RunPromptSources>> AgentRunRepository::prompt_sources(std::string_view run_id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<RunPromptSources>> {
    auto statement = connection.prepare(
        "SELECT runs.pipeline_role, tasks.title, projects.industry_template"
        " FROM agent_runs AS runs"
        " LEFT JOIN tasks ON tasks.id = runs.task_id"
        " LEFT JOIN goals ON goals.id = COALESCE(runs.goal_id, tasks.goal_id)"
        " LEFT JOIN missions ON runs.owner_kind = 'mission' AND missions.id = runs.owner_id"
        " LEFT JOIN projects ON projects.id = COALESCE(goals.project_id, missions.project_id)"
        " WHERE runs.id = ?1");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(run_id).step();
    if (!row) return failure(row.error());
    if (!*row) return std::nullopt;
    return RunPromptSources{statement->text(0), statement->optional_text(1), statement->optional_text(2)};
  });
}

namespace {

// The column order is a contract with read_runner_run, which reads by index from 0 (id) to 14
// (remote_host_id). The list serves both SELECT and RETURNING, so a new column belongs at the same
// place here, in the reader and in RunnerRun.
constexpr std::string_view runner_run_columns =
    "id, task_id, owner_kind, owner_id, goal_id, adapter, pipeline_role, status, message, repository,"
    " worktree, base_commit, started_at, finished_at, remote_host_id";

RunnerRun read_runner_run(Statement& row) {
  return {row.text(0),          row.optional_text(1),  row.text(2),           row.text(3),
          row.optional_text(4), row.text(5),           row.text(6),           row.text(7),
          row.optional_text(8), row.optional_text(9),  row.optional_text(10), row.optional_text(11),
          row.text(12),         row.optional_text(13), row.optional_text(14)};
}

}  // namespace

// A row without an owner_kind is answered as not found. start_agent_run sets no owner_kind on the
// runs it inserts.
Result<std::optional<RunnerRun>> find_runner_run(Connection& connection, std::string_view id) {
  auto statement = connection.prepare("SELECT " + std::string(runner_run_columns) +
                                      " FROM agent_runs WHERE id = ?1 AND owner_kind IS NOT NULL");
  if (!statement) return failure(statement.error());
  auto row = statement->bind(id).step();
  if (!row) return failure(row.error());
  if (!*row) return std::nullopt;
  return read_runner_run(*statement);
}

// Removes the old transcript and run first, so that the insert does not collide on the id and old
// messages do not show up under the new run. The old run goes whatever its status, so the caller
// must know that it has ended. Of `run`, the status and start time are ignored: the row is stored
// as 'queued' with the current time. Call it in a transaction, or a failed insert could leave the
// old run deleted.
Result<void> store_queued_run(Connection& connection, const RunnerRun& run) {
  for (std::string_view sql :
       {"DELETE FROM transcript_messages WHERE run_id = ?1", "DELETE FROM agent_runs WHERE id = ?1"}) {
    auto removed = connection.prepare(sql);
    if (!removed) return failure(removed.error());
    if (auto done = removed->bind(run.id).run(); !done) return failure(done.error());
  }
  auto statement = connection.prepare(
      "INSERT INTO agent_runs (id, task_id, owner_kind, owner_id, goal_id, adapter, pipeline_role, status,"
      " started_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 'queued', ?8)");
  if (!statement) return failure(statement.error());
  return statement
      ->bind(run.id, run.task_id, run.owner_kind, run.owner_id, run.goal_id, run.adapter, run.pipeline_role,
             now_iso8601())
      .run();
}

// The state check and the change are one UPDATE, so two callers cannot both win the same
// transition. For example, moving from {"queued"} to "running" when the run has already failed
// matches no row and gives false. A null message keeps the stored one. Moving to 'queued' or
// 'running' clears finished_at; any other state sets it to now.
Result<bool> transition_run(Connection& connection, std::string_view id, std::string_view to,
                            std::initializer_list<std::string_view> from,
                            const std::optional<std::string>& message) {
  auto statement = connection.prepare(
      "UPDATE agent_runs SET status = ?2, message = COALESCE(?3, message),"
      " finished_at = CASE WHEN ?2 IN ('queued', 'running') THEN NULL ELSE ?4 END"
      " WHERE id = ?1 AND status IN (SELECT value FROM json_each(?5)) RETURNING id");
  if (!statement) return failure(statement.error());
  // The allowed states travel as one JSON parameter that json_each unpacks, so the SQL stays the
  // same however many are given.
  auto changed = statement->bind(id, to, message, now_iso8601(), state_list(from)).step();
  if (!changed) return failure(changed.error());
  if (!*changed) return false;
  // RETURNING has produced its row, but the statement has not ended; stepping again runs it to
  // completion and brings out an error raised there.
  if (auto finished = statement->step(); !finished) return failure(finished.error());
  return true;
}

// Overwrites all four values together. Leaving out the remote host stores null, which
// failed_runs_with_local_worktrees takes to mean this machine.
Result<void> set_run_worktree(Connection& connection, std::string_view id, std::string_view repository,
                              std::string_view worktree, std::string_view base_commit,
                              const std::optional<std::string>& remote_host_id) {
  auto statement = connection.prepare(
      "UPDATE agent_runs SET repository = ?2, worktree = ?3, base_commit = ?4, remote_host_id = ?5"
      " WHERE id = ?1");
  if (!statement) return failure(statement.error());
  return statement->bind(id, repository, worktree, base_commit, remote_host_id).run();
}

Result<std::vector<RunnerRun>> runs_of_task(Connection& connection, std::string_view task_id) {
  auto statement = connection.prepare("SELECT " + std::string(runner_run_columns) +
                                      " FROM agent_runs WHERE task_id = ?1 AND owner_kind IS NOT NULL"
                                      " ORDER BY started_at DESC, rowid DESC");
  if (!statement) return failure(statement.error());
  return collect_rows(statement->bind(task_id), read_runner_run);
}

// `usage` holds running totals, not increments. With 100 input tokens stored for the run and 150
// reported, the task grows by 50; reporting 150 again adds 0. MAX keeps a lower total from
// shrinking the task's counters. A run without a task matches no task row, and only its own totals
// are stored.
Result<void> store_run_tokens(Connection& connection, std::string_view id, const RunUsage& usage) {
  auto task = connection.prepare(
      "UPDATE tasks SET tokens_in = tasks.tokens_in + MAX(0, ?2 - runs.tokens_in),"
      " tokens_out = tasks.tokens_out + MAX(0, ?3 - runs.tokens_out)"
      " FROM (SELECT task_id, tokens_in, tokens_out FROM agent_runs WHERE id = ?1) AS runs"
      " WHERE tasks.id = runs.task_id");
  if (!task) return failure(task.error());
  if (auto grown = task->bind(id, usage.tokens_in, usage.tokens_out).run(); !grown)
    return failure(grown.error());
  // This must follow the task's update, which works out the growth from the totals still stored on
  // the run. In the other order the difference would always be 0.
  auto run = connection.prepare(
      "UPDATE agent_runs SET tokens_in = ?2, tokens_out = ?3, cache_read_tokens = ?4, cache_write_tokens = "
      "?5,"
      " reported_cost_usd = ?6 WHERE id = ?1");
  if (!run) return failure(run.error());
  return run->bind(id, usage.tokens_in, usage.tokens_out, usage.cache_read, usage.cache_write, usage.cost_usd)
      .run();
}

// Keeps one process for each run; recording again replaces both the number and the start key, so
// the two always belong together.
Result<void> record_run_process(Connection& connection, const RunProcess& process) {
  auto statement = connection.prepare(
      "INSERT INTO run_processes (run_id, process_id, start_key) VALUES (?1, ?2, ?3)"
      " ON CONFLICT (run_id) DO UPDATE SET process_id = excluded.process_id, start_key = excluded.start_key");
  if (!statement) return failure(statement.error());
  return statement->bind(process.run_id, process.process_id, process.start_key).run();
}

Result<void> forget_run_process(Connection& connection, std::string_view run_id) {
  auto statement = connection.prepare("DELETE FROM run_processes WHERE run_id = ?1");
  if (!statement) return failure(statement.error());
  return statement->bind(run_id).run();
}

// The status condition skips process rows left behind by runs that have since ended.
Result<std::vector<RunProcess>> processes_of_unfinished_runs(Connection& connection) {
  auto statement = connection.prepare(
      "SELECT processes.run_id, processes.process_id, processes.start_key"
      " FROM run_processes AS processes JOIN agent_runs AS runs ON runs.id = processes.run_id"
      " WHERE runs.status IN ('queued', 'running')");
  if (!statement) return failure(statement.error());
  return collect_rows(*statement, [](Statement& row) {
    return RunProcess{row.text(0), row.integer(1), row.text(2)};
  });
}

// Both conditions matter: a worktree must be recorded, and a run with a remote host is left out
// because its worktree is not on this machine.
Result<std::vector<RunnerRun>> failed_runs_with_local_worktrees(Connection& connection) {
  // "error" and "cancelled" are what earlier versions stored for runs that did not finish.
  auto statement = connection.prepare("SELECT " + std::string(runner_run_columns) +
                                      " FROM agent_runs WHERE status IN ('failed', 'error', 'cancelled')"
                                      " AND worktree IS NOT NULL AND remote_host_id IS NULL ORDER BY rowid");
  if (!statement) return failure(statement.error());
  return collect_rows(*statement, read_runner_run);
}

// Finding and failing the runs is one statement. RETURNING gives the rows as they are after the
// change, so the answered runs already carry 'failed', the new message and the finish time. Unlike
// transition_run, this replaces any earlier message.
Result<std::vector<RunnerRun>> fail_unfinished_runs(Connection& connection, std::string_view message) {
  auto statement = connection.prepare(
      "UPDATE agent_runs SET status = 'failed', message = ?1, finished_at = ?2"
      " WHERE status IN ('queued', 'running') RETURNING " +
      std::string(runner_run_columns));
  if (!statement) return failure(statement.error());
  return collect_rows(statement->bind(message, now_iso8601()), read_runner_run);
}

// Takes runs in every state, and worktrees on remote hosts too, so callers that touch files need
// to look at remote_host_id.
Result<std::vector<RunnerRun>> runs_of_goal(Connection& connection, std::string_view goal_id) {
  auto statement = connection.prepare("SELECT " + std::string(runner_run_columns) +
                                      " FROM agent_runs WHERE goal_id = ?1 AND worktree IS NOT NULL"
                                      " ORDER BY started_at, rowid");
  if (!statement) return failure(statement.error());
  return collect_rows(statement->bind(goal_id), read_runner_run);
}

// The run starts as 'running' and never passes through 'queued'. The id is made here and returned
// for the caller to refer to.
Result<std::string> start_agent_run(Connection& connection, std::string_view task_id,
                                    std::string_view adapter, std::string_view pipeline_role) {
  std::string id = new_record_id("run");
  auto statement = connection.prepare(
      "INSERT INTO agent_runs (id, task_id, adapter, pipeline_role, status, started_at)"
      " VALUES (?1, ?2, ?3, ?4, 'running', ?5)");
  if (!statement) return failure(statement.error());
  if (auto stored = statement->bind(id, task_id, adapter, pipeline_role, now_iso8601()).run(); !stored)
    return failure(stored.error());
  return id;
}

// If several runs of the task are running, only the one inserted last is ended. The lookup and the
// update are separate statements, so they belong in the transaction that changes the task.
// `status` is stored unchecked, and the finish time is set whatever it says.
Result<std::optional<std::string>> finish_agent_run(Connection& connection, std::string_view task_id,
                                                    std::string_view status) {
  auto running = connection.prepare(
      "SELECT id FROM agent_runs WHERE task_id = ?1 AND status = 'running' ORDER BY rowid DESC LIMIT 1");
  if (!running) return failure(running.error());
  auto row = running->bind(task_id).step();
  if (!row) return failure(row.error());
  if (!*row) return std::nullopt;
  std::string id = running->text(0);
  auto statement = connection.prepare("UPDATE agent_runs SET status = ?2, finished_at = ?3 WHERE id = ?1");
  if (!statement) return failure(statement.error());
  if (auto updated = statement->bind(id, status, now_iso8601()).run(); !updated)
    return failure(updated.error());
  return id;
}

}  // namespace kestrune::sidecar
