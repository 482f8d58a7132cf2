// What a goal's agents leave in the user's repository: the branch each task's runs share, the
// commits that keep their work, and the worktrees and branches cleared once they are not needed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/goal_repository.h"
#include "sidecar/store/task_repository.h"

namespace kestrune::sidecar {

// The branch a task's runs share, named after its goal so the user can tell it apart.
std::string task_branch(const Goal& goal, const Task& task);

// The message of the commit that keeps a task run's work: the task's title (and why the run did
// not finish), then what the agent said it did: the first line of its last whole message, or, from
// an agent that reports none apart from its text, the last line of `output`.
std::string task_commit_message(std::string_view title, const RunEnd& end, std::string_view output);

// Commits what the run left uncommitted in its worktree on the worktree's branch. False when
// there was nothing to commit or the run has no worktree on a branch.
RunResult<bool> commit_run_work(AgentRunner& runner, std::string_view run_id, std::string_view message);

// The approved tasks' branches (each task's latest run with a worktree) merged into `target` of
// `repository`, what their runs left uncommitted committed first. Stops at the first refusal.
RunResult<Landed> land_approved_work(const std::filesystem::path& repository, std::string_view target,
                                     const Goal& goal, const std::vector<Task>& tasks,
                                     const std::vector<RunnerRun>& runs);

// A worktree or branch of a goal that holds work found nowhere else.
struct UnmergedWork {
  std::string run_id;
  std::string branch;
  bool uncommitted = false;  // the worktree has changes that no commit holds
};

// The goal's worktrees, and the branches kept from them, whose work is on no other branch.
RunResult<std::vector<UnmergedWork>> unmerged_work(const std::vector<RunnerRun>& runs,
                                                   const std::vector<std::string>& kept_branches);

// A checkout the goal's runs made that is still on this machine, with the bytes its files take.
struct GoalCheckout {
  std::string path;
  std::uintmax_t bytes = 0;
};

// The runs' checkouts still on this machine, each once, in the runs' order.
std::vector<GoalCheckout> checkouts_left(const std::vector<RunnerRun>& runs);

// Removes the runs' worktrees through git, once what they left uncommitted is committed on their
// branches; deletes the branches another branch holds all of. Answers the branches kept.
RunResult<std::vector<std::string>> clear_work(AgentRunner& runner, const std::vector<RunnerRun>& runs);

// The same, dropping everything: the worktrees and their branches go, merged or not, and the
// branches kept from them.
void discard_work(AgentRunner& runner, const std::vector<RunnerRun>& runs,
                  const std::vector<std::string>& kept_branches);

// At start-up: the worktrees under the data folder and the kestrune/ branches in the projects'
// repositories that belong to no run or task this server still knows, one line each. They are
// reported, never removed.
std::vector<std::string> stray_work(Database& database, const std::filesystem::path& data_folder);

}  // namespace kestrune::sidecar
