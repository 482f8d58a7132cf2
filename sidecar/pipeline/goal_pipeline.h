// The goal pipeline: a goal's specs written in turn, each waiting for a person's approval; then
// one implementation task in a worktree of its own, reviewed in turn; then the verify agent over
// the approved work. Every step is stored first and announced after, and each change of a status
// is conditional on the states it may come from, so a refused transition changes nothing.
#pragma once

#include <array>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/runs/run_request.h"
#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/goal_repository.h"
#include "sidecar/store/spec_repository.h"
#include "sidecar/store/task_repository.h"

namespace kestrune::sidecar {

class AgentRunner;
class OrderedChanges;

// The roles that write a spec, in the order they write.
inline constexpr std::array<std::string_view, 3> spec_roles = {"spec", "test_spec", "security_spec"};

class GoalPipeline {
 public:
  GoalPipeline(OrderedChanges& changes, AgentRunner& runner, std::filesystem::path data_folder);

  // At start-up: the specs and tasks whose runs an earlier process left unfinished have failed.
  Result<void> recover(const std::vector<RunnerRun>& interrupted);

  // Writes the goal's specs that are missing, failed or rejected, or goes on where it stands.
  RunResult<Goal> start(std::string_view goal_id);
  RunResult<Goal> resume(std::string_view goal_id);
  // Stops the goal's runs; `clean_files` also removes their worktrees and branches.
  RunResult<Goal> cancel(std::string_view goal_id, bool clean_files);
  // A goal that is done, cancelled, failed or archived, with everything it made. Work that no
  // other branch holds refuses it, naming that work, unless `discard` says to drop it.
  RunResult<void> remove(std::string_view goal_id, bool discard = false);

  RunResult<Spec> approve(std::string_view spec_id);
  RunResult<Spec> reject(std::string_view spec_id, const std::string& comment);
  RunResult<Spec> revise(std::string_view spec_id, const std::string& comment);

  // A new run of a failed or finished task by `adapter`.
  RunResult<Task> reassign(std::string_view task_id, const std::string& adapter);
  // A task a reviewer rejected with their comment: a new run of its agent goes on with the
  // comment on the task's branch.
  RunResult<Task> send_back(std::string_view task_id);
  // A task's status changed elsewhere (a review's approval): the goal may go on.
  void task_changed(const Task& task);
  // A conversation with the agent on the task's worktree was declared done: like a finished run,
  // the scan of `run_id`'s change is kept with the task and the task moves on to its review.
  RunResult<Task> conversation_completed(std::string_view task_id, std::string_view run_id);

 private:
  // Starts whatever the goal needs next; `rewrite` also writes failed and rejected specs again and
  // retries a failed check.
  RunResult<void> advance(std::string_view goal_id, bool rewrite);
  RunResult<void> start_spec_run(const Goal& goal, const Spec& spec);
  RunResult<void> start_task_run(const Task& task);
  RunResult<void> start_verify_run(const Goal& goal, const std::string& checked_run);
  RunResult<RunFolder> folder_for(const std::optional<Goal>& goal, std::string_view owner_id);
  void spec_run_ended(const std::string& spec_id, const RunEnd& end);
  void task_run_ended(const std::string& task_id, const RunEnd& end);
  void verify_run_ended(const std::string& goal_id, const RunEnd& end);
  // Merges the approved tasks' branches into the goal's target branch; true once all landed.
  // A refusal is kept with the goal and fails it at stage "merge".
  RunResult<bool> land(const Goal& goal, const std::vector<Task>& tasks);
  // Clears the goal's worktrees, keeping (and listing) the branches whose work is nowhere else.
  void clear_goal_work(std::string_view goal_id);

  OrderedChanges& changes_;
  AgentRunner& runner_;
  const std::filesystem::path data_folder_;
  // One goal's decisions at a time: two requests must not both start its next step.
  std::recursive_mutex mutex_;
};

}  // namespace kestrune::sidecar
