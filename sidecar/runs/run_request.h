// What a run is asked to be and what the runner answers of it: the request with its folder and
// owner, the end and its token totals, and the settings a run is started with.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/agents/agent_output.h"
#include "sidecar/remote/remote_access.h"
#include "sidecar/runs/pool_limits.h"
#include "sidecar/store/adapter_path_repository.h"
#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/custom_agent_repository.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

// Why the runner refused; `status` is the HTTP status an endpoint answers with.
struct RunRefusal {
  int status = 409;
  std::string code;
  std::string message;
};

template <typename T>
using RunResult = std::expected<T, RunRefusal>;

inline RunRefusal run_refusal(std::string code, std::string message, int status = 409) {
  return {status, std::move(code), std::move(message)};
}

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

}  // namespace kestrune::sidecar
