// The one agent runner every area shares: it starts agents as child processes (never through a
// shell) in worktrees of their own, stores their output as it comes and sends it on /ws, stops
// them, and shows or applies the changes they made.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/git/git_folder.h"
#include "sidecar/remote/remote_access.h"
#include "sidecar/runs/agent_programs.h"
#include "sidecar/runs/ordered_changes.h"
#include "sidecar/runs/pool_limits.h"
#include "sidecar/runs/run_changes.h"
#include "sidecar/runs/run_request.h"
#include "sidecar/store/agent_run_repository.h"

namespace kestrune::sidecar {

struct Correction;
struct OutputLines;
struct ProjectOfRun;
struct RunOutcome;
struct RunPlace;
class RunChild;
class RunOutput;

// Where a run works: its repository, its worktree and the commit its work started from.
struct RunWorktree {
  std::string repository;
  std::string worktree;
  std::string base_commit;
};

struct RunDiff {
  std::vector<ChangedFile> files;
  std::string patch;  // unified, binary files included
};

struct PoolCounts {
  int active = 0;
  int queued = 0;
  std::vector<std::string> active_adapters;
  PoolLimits limits;
};

inline constexpr std::string_view interrupted_run_message =
    "The server stopped while this run was under way.";

class AgentRunner {
 public:
  AgentRunner(OrderedChanges& changes, RunnerSettings settings);
  // Stops every run and waits for them to end.
  ~AgentRunner();
  // The same, for a server that stops: no run starts afterwards.
  void shut_down();
  AgentRunner(const AgentRunner&) = delete;
  AgentRunner& operator=(const AgentRunner&) = delete;

  // At start-up, before any run: what the runs an earlier process left queued or running still had
  // running is ended, then those runs become failed.
  Result<std::vector<RunnerRun>> fail_interrupted_runs();

  // Prepares the run's folder, stores it and starts it when the pool has a slot (else it waits
  // its turn). Answers the run's id.
  RunResult<std::string> start(RunRequest request);
  // SIGTERM to every process of the run, SIGKILL after the grace; the run ends once none is left,
  // whatever its supervisor does. A run still waiting is dropped. False when the run is not under way.
  bool stop(std::string_view run_id);
  // The longest a stop takes until the run's end is stored, when the supervisor leaves the tree to
  // the server and some of it takes the server's whole search to end.
  std::chrono::milliseconds longest_stop() const;
  // How many runs have ended so far: each counts once its end is stored and its owner's on_end
  // has returned, so what the owner records of the end is there to read.
  std::uint64_t ended_runs() const;
  // Waits until more than `ended` runs have ended, or until `until`.
  void wait_for_run_end(std::uint64_t ended, std::chrono::steady_clock::time_point until) const;
  // The runs of the goal that are under way or waiting.
  std::vector<std::string> runs_of_goal(std::string_view goal_id) const;
  PoolCounts counts() const;

  // The run's worktree against its base: commits, edits and untracked files.
  RunResult<RunDiff> diff(std::string_view run_id);
  // The run's changes merged three-way into `folder` (a work tree of the run's repository) as
  // uncommitted changes. A conflict refuses it, naming the files, and leaves the folder as it was.
  RunResult<void> apply(std::string_view run_id, const std::filesystem::path& folder);
  // The host of a run stored with one, reached; none for a run on this machine.
  RunResult<std::optional<RemoteAccess>> remote_of(const RunnerRun& run);
  // git in the run's worktree, on this machine or on its remote host.
  RunResult<GitFolder> worktree_git(std::string_view run_id);
  // Removes the run's worktree through git and, with `branch`, the branch it worked on.
  Result<void> remove_worktree(std::string_view run_id, bool branch);
  // Removes the worktree a run made for itself on this machine when it holds nothing of its own:
  // no commit past its base and no change, untracked files included. Its kestrune/ branch goes
  // too when another branch holds all of it. False when the worktree stays.
  Result<bool> remove_empty_worktree(std::string_view run_id);
  // At start-up: the same for every failed run, so a crash leaves no empty checkout behind.
  Result<void> remove_empty_worktrees_of_failed_runs();
  // Gives a run stored without the runner (an imported session's) a worktree of its own, made from
  // `repository`'s HEAD on the run's branch, so later runs can go on in it.
  RunResult<void> add_worktree(std::string_view run_id, const std::filesystem::path& repository);

  // The run whose own worktree `folder` is (the data folder's worktrees/<run id>), by its id.
  std::optional<std::string> run_of_worktree_folder(const std::filesystem::path& folder) const;
  // Why restore_worktree cannot give `earlier`'s worktree; none when it can.
  Result<std::optional<std::string>> why_worktree_cannot_be_restored(const RunnerRun& earlier) const;
  // The worktree of `earlier`, the run on this machine in whose worktree a session was recorded:
  // that folder while it is there, else made again in its place on the earlier run's branch, so
  // the session goes on where it was. The caller stores it as the worktree of its own run.
  RunResult<RunWorktree> restore_worktree(const RunnerRun& earlier);

  // Where a run of `id` with a scratch folder works.
  std::filesystem::path scratch_folder(std::string_view run_id) const;

  const RunnerSettings& settings() const { return settings_; }
  // The agent CLIs installed here, in the registry's order (where only the demo agent runs, it
  // stands in for them).
  std::vector<std::string> installed_clis() const;

 private:
  struct Active;
  struct RunSnapshot;
  RunResult<RunSnapshot> snapshot_of(std::string_view run_id);
  // The limits are read before the lock is taken: the lock is never held across a wait for the
  // database, which the runs' starts and ends need too.
  void launch_ready(std::unique_lock<std::mutex>& lock, const PoolLimits& limits);

  // The steps of start(): what admits the run, where it works, and its stored record.
  RunResult<std::optional<ProjectOfRun>> admitted_project(const RunRequest& request);
  RunResult<std::optional<RunnerRun>> run_to_check(RunRequest& request);
  RunResult<void> prepare(Active& run, RunRequest& request, RunSettings current,
                          const std::optional<RunnerRun>& checked_run);
  RunResult<void> refuse_unavailable(const std::string& id, const RunRequest& request,
                                     const std::string& why);
  RunResult<RunPlace> place_run(const std::string& id, const RunFolder& folder,
                                const std::optional<RunnerRun>& checked_run, const RemoteAccess* remote);
  RunResult<void> store_queued(const Active& run, const RunRequest& request, const RunPlace& place,
                               const std::vector<Correction>& corrections);

  // The steps of a run on its own thread: it is marked running, supervised until its first process
  // has exited, and ended.
  void execute(const std::shared_ptr<Active>& run);
  bool mark_running(const std::shared_ptr<Active>& run, RunOutput& output);
  RunOutcome supervise(Active& run, RunChild& child, RunOutput& output);
  void store_output(RunOutput& output, std::vector<OutputLines>& lines, const std::vector<std::string>& notes,
                    bool at_end);
  void finish(const std::shared_ptr<Active>& run, RunEnd end, RunTokens tokens = {});
  // Inside the transaction that stores the run's end: the run's record, its owner's and the rules'.
  static Result<void> store_end(Connection& connection, LiveEvents& events, const Active& run,
                                const RunEnd& end, const RunTokens& tokens);
  RunResult<RemoteAccess> reach(std::string_view host_id);

  OrderedChanges& changes_;
  const RunnerSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable threads_ended_;
  std::condition_variable stopping_;  // wakes runs waiting to store their end again
  mutable std::condition_variable run_ended_;
  std::uint64_t ended_runs_ = 0;
  std::map<std::string, std::shared_ptr<Active>, std::less<>> runs_;
  std::vector<std::string> queue_;  // ids waiting for a slot, oldest first
  int threads_ = 0;
  bool shutting_down_ = false;
};

}  // namespace kestrune::sidecar
