// Agent runs: one per time an agent took a task, kept in step with the task's status.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct AgentRun {
  std::string id;
  std::optional<std::string> task_id;  // none for a run no task owns (a spec's, a goal's check)
  std::string task_title;
  std::string adapter;
  std::string pipeline_role;
  std::string status;
  std::int64_t tokens_in = 0;  // the run's own totals
  std::int64_t tokens_out = 0;
  std::string started_at;
  std::optional<std::string> finished_at;  // none while it is queued or running
};

// What a run's prompt was made from: its role, its task and its project's industry.
struct RunPromptSources {
  std::string pipeline_role;
  std::optional<std::string> task_title;  // none for a run no task owns
  std::optional<std::string> industry_template;
};

struct AgentRunFilter {
  std::optional<std::string> task_id;
  std::int64_t limit = 100;
};

class AgentRunRepository {
 public:
  explicit AgentRunRepository(Database& database) : database_(database) {}

  // Every kind of run (task, spec, mission, swarm, ...), newest first.
  Result<std::vector<AgentRun>> list(const AgentRunFilter& filter);
  // None for an unknown run.
  Result<std::optional<RunPromptSources>> prompt_sources(std::string_view run_id);

 private:
  Database& database_;
};

// A run the agent runner starts, as stored.
struct RunnerRun {
  std::string id;
  std::optional<std::string> task_id;
  std::string owner_kind;  // "spec", "task", "goal", ...
  std::string owner_id;
  std::optional<std::string> goal_id;
  std::string adapter;
  std::string pipeline_role;
  std::string status;  // "queued", "running", "completed", "failed"
  std::optional<std::string> message;
  std::optional<std::string> repository;  // the repository the worktree belongs to
  std::optional<std::string> worktree;
  std::optional<std::string> base_commit;
  std::string started_at;
  std::optional<std::string> finished_at;
  // The remote host the worktree is on; none when it is on this machine.
  std::optional<std::string> remote_host_id = std::nullopt;
};

// The first process of a run under way on this machine: its number and what names it for good
// (platform::process_start_key).
struct RunProcess {
  std::string run_id;
  std::int64_t process_id = 0;
  std::string start_key;
};

Result<void> record_run_process(Connection& connection, const RunProcess& process);
Result<void> forget_run_process(Connection& connection, std::string_view run_id);
// The recorded processes of runs still queued or running: at start-up, what an earlier server
// left behind.
Result<std::vector<RunProcess>> processes_of_unfinished_runs(Connection& connection);

Result<std::optional<RunnerRun>> find_runner_run(Connection& connection, std::string_view id);
// Stores a new queued run. A finished run of the same id (a spec written again keeps its run id)
// is replaced, with its transcript.
Result<void> store_queued_run(Connection& connection, const RunnerRun& run);
// One conditional change: false when the run is not in one of the `from` states.
Result<bool> transition_run(Connection& connection, std::string_view id, std::string_view to,
                            std::initializer_list<std::string_view> from,
                            const std::optional<std::string>& message);
Result<void> set_run_worktree(Connection& connection, std::string_view id, std::string_view repository,
                              std::string_view worktree, std::string_view base_commit,
                              const std::optional<std::string>& remote_host_id = std::nullopt);
// A run's token totals. The input leaves out what the model read from or wrote to its cache,
// which is counted apart.
struct RunUsage {
  std::int64_t tokens_in = 0;
  std::int64_t tokens_out = 0;
  std::int64_t cache_read = 0;
  std::int64_t cache_write = 0;
  std::optional<double> cost_usd;  // the tool's own price of the run, where it gives one
};

// The run's token totals; its task's counters grow by what the run added since the last call.
Result<void> store_run_tokens(Connection& connection, std::string_view id, const RunUsage& usage);
// The failed runs whose worktree on this machine is still recorded, oldest first.
Result<std::vector<RunnerRun>> failed_runs_with_local_worktrees(Connection& connection);
// Every run that is queued or running becomes failed with `message`; answers those runs.
Result<std::vector<RunnerRun>> fail_unfinished_runs(Connection& connection, std::string_view message);
// The runner's runs of the task, newest first.
Result<std::vector<RunnerRun>> runs_of_task(Connection& connection, std::string_view task_id);
// The goal's runs that kept a worktree, oldest first.
Result<std::vector<RunnerRun>> runs_of_goal(Connection& connection, std::string_view goal_id);

// The run of an agent that has just taken the task `task_id`; returns its id. For use inside
// the transaction that changes the task.
Result<std::string> start_agent_run(Connection& connection, std::string_view task_id,
                                    std::string_view adapter, std::string_view pipeline_role);
// Ends the task's running run with `status`; returns its id, null when none was running.
Result<std::optional<std::string>> finish_agent_run(Connection& connection, std::string_view task_id,
                                                    std::string_view status);

}  // namespace kestrune::sidecar
