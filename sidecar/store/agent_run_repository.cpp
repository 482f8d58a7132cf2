#include "sidecar/store/agent_run_repository.h"

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

Result<std::vector<AgentRun>> AgentRunRepository::list(const AgentRunFilter& filter) {
  return database_.with_connection([&](Connection& connection) -> Result<std::vector<AgentRun>> {
    auto statement = connection.prepare(
        "SELECT agent_runs.id, agent_runs.task_id, tasks.title, agent_runs.adapter, agent_runs.pipeline_role,"
        " agent_runs.status, tasks.tokens_in, tasks.tokens_out, agent_runs.started_at"
        " FROM agent_runs JOIN tasks ON tasks.id = agent_runs.task_id"
        " WHERE (?1 IS NULL OR agent_runs.task_id = ?1)"
        " ORDER BY agent_runs.started_at DESC, agent_runs.rowid DESC LIMIT ?2");
    if (!statement) return failure(statement.error());
    return collect_rows(statement->bind(filter.task_id, filter.limit), [](Statement& row) {
      return AgentRun{row.text(0), row.text(1),    row.text(2),    row.text(3), row.text(4),
                      row.text(5), row.integer(6), row.integer(7), row.text(8)};
    });
  });
}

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
