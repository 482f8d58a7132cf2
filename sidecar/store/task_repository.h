// Tasks: units of agent work within a goal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

struct Task {
  std::string id;
  std::optional<std::string> goal_id;
  std::string title;
  std::string description;
  std::string status;
  std::string pipeline_role;
  std::string assigned_adapter;
  std::optional<std::string> depends_on;  // JSON text: an array of task ids
  std::string hitl_tier;
  std::optional<std::string> spec_id;
  std::optional<std::string> verify_json;
  std::int64_t tokens_in = 0;
  std::int64_t tokens_out = 0;
  std::optional<std::string> assigned_at;
  std::string created_at;
  std::string updated_at;
  std::optional<std::string> run_error;  // why its last run failed, for a failed task
};

struct NewTask {
  std::optional<std::string> goal_id;
  std::string title;
  std::string description;
  std::string pipeline_role;
  std::string assigned_adapter;
  std::optional<std::string> depends_on;
  std::string hitl_tier;
};

struct TaskFilter {
  std::optional<std::string> status;
  std::optional<std::string> goal_id;
  std::int64_t limit = 50;
};

struct AdapterUsage {
  std::string adapter;
  std::int64_t total_tokens = 0;
  std::int64_t runs = 0;
};

// What the time still needed for the active goals is estimated from.
struct RemainingWork {
  std::optional<std::int64_t> average_run_ms;  // over the runs agents finished; none without one
  std::int64_t tasks_to_do = 0;                // pending or running tasks of goals under way
};

// What a change of a task's status did, for the events that announce it.
struct TaskStatusChange {
  Task task;
  std::string previous_status;
  std::optional<std::string> started_run_id;   // an agent took the task
  std::optional<std::string> finished_run_id;  // the agent that had it let go
  std::string finished_run_status;
};

// The status an agent's run ends with when its task moves from "running" to `task_status`.
std::string_view run_status_after(std::string_view task_status);

// For changes made inside a larger transaction.
Result<std::optional<Task>> find_task(Connection& connection, std::string_view id);
Result<Task> insert_task(Connection& connection, const NewTask& task, std::optional<std::string> spec_id);
// One conditional change: null when the task is not in one of the `from` states (or is missing).
// A `reason` is kept with the change in the audit record.
Result<std::optional<Task>> transition_task(Connection& connection, std::string_view id, std::string_view to,
                                            std::initializer_list<std::string_view> from,
                                            std::string_view reason = {});
// The goal's tasks, oldest first.
Result<std::vector<Task>> tasks_of_goal(Connection& connection, std::string_view goal_id);

class TaskRepository {
 public:
  explicit TaskRepository(Database& database) : database_(database) {}

  // A new task waits to run ("pending"); `with_task` is stored with it.
  Result<Task> create(const NewTask& task, const WithNewRecord<Task>& with_task = {});
  // Newest first.
  Result<Page<Task>> list(const TaskFilter& filter);
  Result<std::optional<Task>> find(std::string_view id);
  // Null when there is no such task. The first change to "running" marks the task assigned;
  // each change to "running" starts an agent run, and the change away from it ends that run.
  // `on_committed` gets the change after the commit and before any later change commits, so the
  // events it sends keep commit order. A person's change: the audit record names the user as its
  // actor and keeps `note` (a rejection's comment) with it.
  Result<std::optional<TaskStatusChange>> set_status(
      std::string_view id, std::string_view status,
      const std::function<void(const TaskStatusChange&)>& on_committed, std::string_view note = {});
  // Tokens and runs per adapter over every task an agent has taken.
  Result<std::vector<AdapterUsage>> usage_by_adapter();
  Result<RemainingWork> remaining_work();

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
