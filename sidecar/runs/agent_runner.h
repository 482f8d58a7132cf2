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
#include "sidecar/store/agent_run_repository.h"

namespace kestrune::sidecar {

// Why the runner refused; `status` is the HTTP status an endpoint answers with.
struct RunRefusal {
  int status = 409;
  std::string code;
  std::string message;
};

template <typename T>
using RunResult = std::expected<T, RunRefusal>;

// The record a run works for; a task run also names its task, so it is listed with the task.
struct RunOwner {
  std::string kind;  // "spec", "task", "goal", ...
  std::string id;
  std::optional<std::string> goal_id;
  std::optional<std::string> task_id;
};

// Where a run works: a worktree of its own, made from `repository` (a git repository with a
// commit) at `base_branch` when the repository has it, else at HEAD; or the worktree of an
// earlier run, to check that run's work; or, for work that has no project, an empty scratch
// folder of its own under the data folder.
struct RunFolder {
  std::filesystem::path repository;
  std::optional<std::string> base_branch;
  std::optional<std::string> worktree_of_run;
  bool scratch = false;
  // The project's folder is on this remote host: the worktree and the agent are there too.
  std::optional<std::string> remote_host_id;
  // The branch a new worktree is made on; kestrune/<run id> when absent.
  std::optional<std::string> branch;
  // With `worktree_of_run`: the run goes on with that run's work, so its worktree, branch and base
  // are this run's too (what review shows of it, and what is merged).
  bool continues_work = false;
  // Work that only reads the project: a checkout on no branch, removed once the run has ended.
  bool read_only = false;
};

struct RunImage {
  std::string media_type;
  std::string bytes;
};

struct RunEnd {
  std::string run_id;
  bool succeeded = false;
  bool stopped = false;  // ended by stop()
  std::string message;
  // The agent's final answer, when its output reports one apart from the text it streamed.
  std::optional<std::string> result;
  // What the tool said went wrong while it went on (its warnings, errors and refusals), in order,
  // each once; a run that succeeded may still have done less than it says.
  std::vector<std::string> warnings;
};

// Token totals of a run: the adapter's own counts when its output reports them, else estimated
// from the text (about four characters a token). A run whose tool reports its usage and never
// reported any (it never reached its model) counts nothing.
struct RunTokens : RunUsage {
  bool reported = false;  // the counts are the tool's own
};

struct RunRequest {
  std::optional<std::string> run_id;  // a new id when absent
  std::string adapter;
  std::string role;
  std::string prompt;
  std::optional<std::string> model;
  RunFolder folder;
  RunOwner owner;
  // The run's role changes files in its folder; otherwise the agent may only read them.
  bool edits = false;
  // The CLI's own session that the run goes on with, on this machine.
  std::optional<std::string> resume_session;
  // What that session had used before, for a tool whose counts are the session's running totals:
  // the run's own use is what they grew by.
  std::optional<AgentUsage> session_usage;
  std::vector<RunImage> images;  // written beside the run and named at the end of the prompt
  // Called inside the transaction that stores the queued run, with the agent that runs: the demo
  // agent's id where it stands in for the one asked for, so the owner's record can say so.
  std::function<Result<void>(Connection&, std::string_view adapter)> store_start;
  // Called inside the transaction that stores each batch of the agent's answer text as it
  // arrives (its whole output for agents that print plain text), before the batch's events are sent.
  std::function<Result<void>(Connection&, std::string_view output)> store_output;
  // Called on the run's own thread before its end is stored: work on the run's folder that the
  // owner's record of the end needs (it may turn a success into a failure).
  std::function<void(RunEnd&, const RunTokens&)> prepare_end;
  // Called inside the transaction that stores the run's end, before its event is sent.
  std::function<Result<void>(Connection&, const RunEnd&, const RunTokens&)> store_end;
  // The end's message when the run was stopped, in place of the runner's own.
  std::optional<std::string> stop_message;
  // Called once the run's end is stored and announced, on the run's own thread.
  std::function<void(const RunEnd&)> on_end;
};

// Where a run works: its repository, its worktree and the commit its work started from.
struct RunWorktree {
  std::string repository;
  std::string worktree;
  std::string base_commit;
};

struct ChangedFile {
  std::string path;
  std::string change_type;  // "added", "deleted", "renamed", "modified"
  std::int64_t lines_added = 0;
  std::int64_t lines_removed = 0;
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

// What the runner reads again at every start, so a changed setting holds for the next run.
struct RunSettings {
  bool unsafe_cli_mode = false;
  std::chrono::milliseconds time_limit{std::chrono::minutes(30)};
  std::vector<CustomAgent> custom_agents;
  CustomAdapterPaths custom_paths;
  // The isolation the settings chose; this runner provides git worktrees only.
  std::string sandbox_engine = "worktree";
  // Agents explain their work for the learning panel.
  bool learning_mode = false;
};

struct RunnerSettings {
  std::filesystem::path data_folder;
  std::filesystem::path demo_agent;
  // kestrune-run-supervisor, the first process of every run on this machine: it holds the run's
  // whole process tree and ends it with the run.
  std::filesystem::path run_supervisor;
  bool demo_agent_only = false;
  std::string search_path;
  std::chrono::milliseconds stop_grace{5000};
  std::size_t transcript_lines = 5000;
  std::size_t transcript_bytes = 2 * 1024 * 1024;
  std::size_t tool_calls = 5000;  // stored per run; later ones are counted only
  // The least time between two token updates of one run.
  std::chrono::milliseconds token_update_interval{1000};
  PoolLimitsProvider limits = [] { return PoolLimits{}; };
  std::function<RunSettings()> run_settings = [] { return RunSettings{}; };
  // A verified remote host through its master connection; none: runs on remote hosts are refused.
  std::function<RunResult<RemoteAccess>(std::string_view host_id)> reach_remote;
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
  // The limits are read before the lock is taken: the lock is never held across a wait for the
  // database, which the runs' starts and ends need too.
  void launch_ready(std::unique_lock<std::mutex>& lock, const PoolLimits& limits);
  void execute(const std::shared_ptr<Active>& run);
  void finish(const std::shared_ptr<Active>& run, RunEnd end, RunTokens tokens = {});
  RunResult<RemoteAccess> reach(std::string_view host_id);

  OrderedChanges& changes_;
  const RunnerSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable threads_ended_;
  std::condition_variable stopping_;  // wakes runs waiting to store their end again
  std::map<std::string, std::shared_ptr<Active>, std::less<>> runs_;
  std::vector<std::string> queue_;  // ids waiting for a slot, oldest first
  int threads_ = 0;
  bool shutting_down_ = false;
};

}  // namespace kestrune::sidecar
