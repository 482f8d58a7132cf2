#include "sidecar/store/task_decision_repository.h"

#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

Result<bool> record_task_decision(Connection& connection, const Task& task, std::string_view decision,
                                  std::string_view decided_at) {
  auto earlier = connection.prepare("SELECT COUNT(*) FROM task_decisions WHERE task_id = ?1");
  if (!earlier) return failure(earlier.error());
  auto count = single_integer(earlier->bind(task.id));
  if (!count) return failure(count.error());
  // The decision is on the work of the task's latest run, whose agent may not be the assigned one
  // (the demo agent standing in for a CLI that is not installed); a task never run keeps its own.
  auto insert = connection.prepare(
      "INSERT INTO task_decisions (task_id, decision, adapter, entered_review_at, decided_at)"
      " VALUES (?1, ?2, COALESCE((SELECT adapter FROM agent_runs WHERE task_id = ?1 AND adapter != ''"
      " ORDER BY started_at DESC, rowid DESC LIMIT 1), ?3), ?4, ?5)");
  if (!insert) return failure(insert.error());
  auto stored = insert->bind(task.id, decision, task.assigned_adapter, task.updated_at, decided_at).run();
  if (!stored) return failure(stored.error());
  return *count == 0;
}

}  // namespace kestrune::sidecar
