/*
 * Takes a run from request to stored end and looks after the git worktree it works in. start()
 * admits the request, registers its id, prepares prompt, program and folder, and queues it;
 * launch_ready gives waiting runs a detached thread as the limits allow. That thread spawns the
 * child, supervises it and ends in finish, which stores the end and launches the next. One mutex
 * guards the map of runs, the queue and the counters, while database and git work happens outside
 * it. The worktree methods work from the stored record, so they also serve runs that ended long
 * ago.
 */
#include "sidecar/runs/agent_runner.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <iostream>
#include <thread>

#include "platform/process_table.h"
#include "sidecar/agents/adapter_detection.h"
#include "sidecar/agents/demo/demo_agent.h"
#include "sidecar/agents/tool_calls.h"
#include "sidecar/events/live_events.h"
#include "sidecar/git/git_folder.h"
#include "sidecar/runs/industry_templates.h"
#include "sidecar/runs/learning_prompt.h"
#include "sidecar/runs/leftover_processes.h"
#include "sidecar/runs/process_record.h"
#include "sidecar/runs/prompt_corrections.h"
#include "sidecar/runs/run_changes.h"
#include "sidecar/runs/run_child.h"
#include "sidecar/runs/run_end.h"
#include "sidecar/runs/run_output.h"
#include "sidecar/runs/run_placement.h"
#include "sidecar/runs/run_prompt.h"
#include "sidecar/runs/stop_escalation.h"
#include "sidecar/runs/supervisor_socket.h"
#include "sidecar/runs/task_replay.h"
#include "sidecar/security/consequences.h"
#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/correction_repository.h"
#include "sidecar/store/project_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/transcript_repository.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// A run waiting for its slot, or refused before it had one, as it is stored.
Result<void> store_queued_record(Connection& connection, const std::string& id, const RunRequest& request) {
  // What the request cannot tell yet is left empty; for a run with a worktree, set_run_worktree
  // fills in that part within the same change.
  return store_queued_run(connection, RunnerRun{id,
                                                request.owner.task_id,
                                                request.owner.kind,
                                                request.owner.id,
                                                request.owner.goal_id,
                                                request.adapter,
                                                request.role,
                                                "queued",
                                                std::nullopt,
                                                std::nullopt,
                                                std::nullopt,
                                                std::nullopt,
                                                {},
                                                std::nullopt});
}

}  // namespace

// The in-memory side of one run. It is shared so that the map, the run's own thread and a caller
// of stop() can each keep it alive. It enters runs_ before it is prepared, while queue_ holds only
// the ids of runs that are ready and waiting.
struct AgentRunner::Active {
  std::string id;
  RunRequest request;
  AgentProgram program;
  std::string folder;
  // Set under the mutex when the run gets its slot, and not cleared again. It tells a run with a
  // thread from one that is queued or still being prepared, and finish reads it to know whether
  // there is a thread to count off.
  bool started = false;
  // Atomic because stop() and shut_down() set it from other threads while supervise reads it
  // without the mutex.
  std::atomic<bool> stop_requested{false};
  int wake = -1;  // an eventfd that stop() writes to, so the run's loop sees it at once
  std::chrono::milliseconds time_limit{0};
  // A run on a remote host: the host, and the file there that holds the prompt.
  std::optional<RemoteAccess> remote;
  // A local run uses this as well, for a path on this machine that execute deletes after the child
  // has ended. It may be empty.
  std::string prompt_file;
  // The project whose rules weigh the run's tool calls; none for work outside a goal.
  std::optional<ProjectOfRun> project;
  // Set when a rule stops the run, with the signal that ended it.
  std::optional<std::string> rule_stop_reason;
  std::string stop_signal = "SIGTERM";
  // Processes of the run that were still there after SIGKILL, as a sentence.
  std::optional<std::string> survivors;

  // Closed only when the last holder lets go, so a stop() that still has the run in hand does not
  // write to a descriptor that is already closed or reused.
  ~Active() {
    if (wake >= 0) ::close(wake);
  }
};

AgentRunner::AgentRunner(OrderedChanges& changes, RunnerSettings settings)
    : changes_(changes), settings_(std::move(settings)) {}

// The run threads are detached and use this object's members, so it must outlast them; shut_down
// waits for that.
AgentRunner::~AgentRunner() { shut_down(); }

// Blocks until each run thread has counted itself off, so calling it from such a thread, for
// instance in an owner's callback, would wait for itself. A later call, such as the destructor's,
// returns at once when no thread is left.
void AgentRunner::shut_down() {
  std::unique_lock lock(mutex_);
  shutting_down_ = true;
  stopping_.notify_all();
  // Waiting runs are only dropped from the queue. Their stored records are not touched here, which
  // leaves them to fail_interrupted_runs at the next start.
  queue_.clear();
  for (auto& [id, run] : runs_) {
    run->stop_requested = true;
    if (run->wake >= 0) {
      std::uint64_t one = 1;
      (void)!::write(run->wake, &one, sizeof one);
    }
  }
  // The wait releases the mutex, which finish needs in order to take a run out of the pool and
  // lower the count.
  threads_ended_.wait(lock, [&] { return threads_ == 0; });
}

// Recovery for runs that a previous server left unfinished. The store is given no list of live
// runs to spare, so this has to be called before the first start(), or a run under way would be
// failed with the rest.
Result<std::vector<RunnerRun>> AgentRunner::fail_interrupted_runs() {
  // Nothing of a run still works in its folder once the run reads failed.
  auto left = changes_.database().with_connection(
      [](Connection& connection) { return processes_of_unfinished_runs(connection); });
  if (!left) return failure(left.error());
  end_leftover_processes(*left, settings_.data_folder);
  // The record files go after the search, which is handed the folder they lie in. A file that is
  // already missing is no error.
  for (const RunProcess& run : *left) {
    std::error_code ignored;
    fs::remove(process_record_file(settings_.data_folder, run.run_id), ignored);
  }
  // Status, process record, transcript line and event of all these runs belong to one change, and
  // the first error fails the whole batch.
  return changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<std::vector<RunnerRun>> {
    auto failed = fail_unfinished_runs(connection, interrupted_run_message);
    if (!failed) return failed;
    for (const RunnerRun& run : *failed) {
      if (auto forgotten = forget_run_process(connection, run.id); !forgotten)
        return failure(forgotten.error());
      if (auto noted =
              append_transcript_message(connection, run.id, "system", interrupted_run_message, now_iso8601());
          !noted)
        return failure(noted.error());
      events.push_back(live_events::agent_error(run.id, interrupted_run_message));
    }
    return failed;
  });
}

// Returns as soon as the run is queued; how it ends reaches the owner through the request's
// callbacks. The checks before the id is registered leave nothing in the pool when they refuse.
RunResult<std::string> AgentRunner::start(RunRequest request) {
  std::string id = request.run_id.value_or(new_record_id("run"));
  // Folder names are built from the id later, such as the scratch folder's, so it has to be a
  // plain token before any path is made from it.
  if (!is_plain_id(id))
    return std::unexpected(run_refusal("BAD_RUN_ID", "A run id must be a plain token.", 400));

  RunSettings current = settings_.run_settings();
  // Running with less isolation than the settings show would be a silent downgrade.
  if (current.sandbox_engine != "worktree")
    return std::unexpected(
        run_refusal("SANDBOX_ENGINE_UNAVAILABLE",
                    "The sandbox engine \"" + current.sandbox_engine +
                        "\" is not available here; runs are isolated by git worktrees only. "
                        "Choose Git Worktree under Workspace Isolation to run agents."));
  auto project = admitted_project(request);
  if (!project) return std::unexpected(project.error());
  auto checked_run = run_to_check(request);
  if (!checked_run) return std::unexpected(checked_run.error());
  std::optional<RemoteAccess> remote;
  // Has to follow run_to_check, which may have just set the host to that of the checked run. A
  // scratch run stays on this machine even when the request names a host.
  if (request.folder.remote_host_id && !request.folder.scratch) {
    auto reached = reach(*request.folder.remote_host_id);
    if (!reached) return std::unexpected(reached.error());
    remote = std::move(*reached);
  }

  auto run = std::make_shared<Active>();
  run->id = id;
  run->time_limit = current.time_limit;
  run->remote = std::move(remote);
  run->project = std::move(*project);
  {
    std::lock_guard lock(mutex_);
    // Tested under the same lock as the insertion below: a shutdown that came first refuses the
    // run, and one that comes later finds it in the map.
    if (shutting_down_)
      return std::unexpected(run_refusal("SHUTTING_DOWN", "The server is stopping; no run starts now."));
    if (runs_.contains(id))
      return std::unexpected(run_refusal("RUN_ACTIVE", "The run " + id + " is already under way."));
    runs_.emplace(id, run);  // held while the folder is prepared, so the id cannot start twice
  }
  // Done without the mutex, because it runs git and may talk to a remote host. A refusal gives the
  // id free again, so the caller can retry with it.
  if (auto prepared = prepare(*run, request, std::move(current), *checked_run); !prepared) {
    std::lock_guard lock(mutex_);
    runs_.erase(id);
    return std::unexpected(prepared.error());
  }
  run->request = std::move(request);
  // Read before the mutex is taken, as in finish and counts, so that the settings are not queried
  // while it is held.
  const PoolLimits limits = settings_.limits();
  std::unique_lock lock(mutex_);
  queue_.push_back(id);
  launch_ready(lock, limits);
  return id;
}

// Gives no project for work outside a goal and for a goal without one; the quarantine is not
// consulted in either case, since it is kept per project.
RunResult<std::optional<ProjectOfRun>> AgentRunner::admitted_project(const RunRequest& request) {
  // An agent quarantined in the goal's project does not run there.
  std::optional<ProjectOfRun> project;
  if (!request.owner.goal_id) return project;
  // The project and its quarantine are read in one transaction, so they describe the same state.
  // The transaction's own result carries the refusal, which is why the project leaves through the
  // captured variable.
  auto admitted =
      changes_.database().transaction([&](Connection& connection) -> Result<std::optional<std::string>> {
        auto found = project_of_goal(connection, *request.owner.goal_id);
        if (!found) return std::unexpected(found.error());
        project = std::move(*found);
        if (!project) return std::optional<std::string>();
        return quarantine_refusal(connection, request.adapter, project->id);
      });
  if (!admitted) return std::unexpected(run_refusal("STORE_FAILED", admitted.error(), 500));
  if (*admitted) return std::unexpected(run_refusal("AGENT_QUARANTINED", **admitted));
  return project;
}

RunResult<std::optional<RunnerRun>> AgentRunner::run_to_check(RunRequest& request) {
  // A run that checks an earlier run's work goes where that work is.
  if (!request.folder.worktree_of_run) return std::optional<RunnerRun>();
  auto checked = changes_.database().with_connection(
      [&](Connection& connection) { return find_runner_run(connection, *request.folder.worktree_of_run); });
  if (!checked) return std::unexpected(run_refusal("STORE_FAILED", checked.error(), 500));
  // Only a local worktree can be looked for on disk; for one on a remote host the stored record
  // has to do.
  if (!*checked || !(*checked)->worktree ||
      (!(*checked)->remote_host_id && !fs::is_directory(*(*checked)->worktree)))
    return std::unexpected(run_refusal(
        "NO_WORKTREE", "The run " + *request.folder.worktree_of_run + " has no worktree to check."));
  // Replaces whatever host the request named, so the check runs on the machine that has the work.
  // An empty value brings it back to this machine.
  request.folder.remote_host_id = (*checked)->remote_host_id;
  return std::move(*checked);
}

// The order matters. The prompt is finished before the program is built, because an adapter may
// place it among the arguments. The program is settled before a worktree is made, so a missing CLI
// leaves no checkout behind. The record comes last, once there is a folder to name in it.
RunResult<void> AgentRunner::prepare(Active& run, RunRequest& request, RunSettings current,
                                     const std::optional<RunnerRun>& checked_run) {
  const RemoteAccess* remote = run.remote ? &*run.remote : nullptr;
  // The prompt grows in layers: the learning request joins the original text, then come the
  // images, the corrections and, outside scratch runs, the guardrails. The corrections are those
  // of the adapter that was asked for, even if the demo agent takes its place further down.
  auto prompt = prompt_with_images(
      current.learning_mode ? with_learning_request(request.prompt, request.role) : request.prompt,
      request.images, run.id, settings_.data_folder, remote);
  if (!prompt) return std::unexpected(prompt.error());
  // The standing corrections for this adapter; each use is counted once the run is stored.
  auto corrections = changes_.database().with_connection(
      [&](Connection& connection) { return corrections_for_adapter(connection, request.adapter); });
  if (!corrections) return std::unexpected(run_refusal("STORE_FAILED", corrections.error(), 500));
  prompt->text = prompt_with_corrections(std::move(prompt->text), *corrections);
  if (!request.folder.scratch) {
    auto industry = changes_.database().with_connection([&](Connection& connection) {
      return industry_template_of_folder(connection, request.folder.repository.string(),
                                         request.folder.remote_host_id);
    });
    if (!industry) return std::unexpected(run_refusal("STORE_FAILED", industry.error(), 500));
    prompt->text = prompt_with_guardrails(std::move(prompt->text), *industry);
  }

  // Filled by position, so the values must keep the order in which ProgramChoices declares its
  // members.
  ProgramChoices choices{settings_.search_path,
                         settings_.demo_agent,
                         settings_.demo_agent_only,
                         current.unsafe_cli_mode,
                         std::move(current.custom_agents),
                         std::move(current.custom_paths)};
  const RunAccess access{request.edits, !request.folder.scratch};
  // Only a local run can go on with an earlier session: remote_agent_program takes none, so
  // `resume_session` has no effect on a remote host.
  auto program = remote ? remote_agent_program(request.adapter, request.role, prompt->text, request.model,
                                               choices, access, remote->label(), remote->adapters())
                        : agent_program(request.adapter, request.role, prompt->text, request.model, choices,
                                        access, request.resume_session);
  if (!program) return refuse_unavailable(run.id, request, program.error());
  run.program = std::move(*program);
  // Where the demo agent stands in for a CLI that is not here, the work is the demo agent's: the
  // run is recorded as its own, so no CLI is credited or charged for it. Its transcript's first
  // line names the CLI it stood in for.
  if (run.program.demo_agent) request.adapter = demo_agent().id();

  auto place = place_run(run.id, request.folder, checked_run, remote);
  if (!place) return std::unexpected(place.error());
  run.folder = place->folder;
  auto prompt_file = write_run_prompt(*prompt, run.program, run.id, settings_.data_folder, remote);
  // No record names the new place yet, so it has to be discarded here or nothing would lead back
  // to it.
  if (!prompt_file) {
    discard_run_worktree(*place, remote);
    return std::unexpected(prompt_file.error());
  }
  run.prompt_file = std::move(*prompt_file);
  return store_queued(run, request, *place, *corrections);
}

// Returns an error in either case: AGENT_UNAVAILABLE once the failed run is kept, STORE_FAILED
// when even that did not work. The run is stored as queued first because transition_run needs a
// state to move it from.
RunResult<void> AgentRunner::refuse_unavailable(const std::string& id, const RunRequest& request,
                                                const std::string& why) {
  // Kept as a failed run, so its owner's record says why the agent did not run.
  auto kept = changes_.apply([&](Connection& connection, LiveEvents&) -> Result<void> {
    if (auto stored = store_queued_record(connection, id, request); !stored) return stored;
    auto failed = transition_run(connection, id, "failed", {"queued"}, why);
    if (!failed) return failure(failed.error());
    return {};
  });
  if (!kept) return std::unexpected(run_refusal("STORE_FAILED", kept.error(), 500));
  return std::unexpected(run_refusal("AGENT_UNAVAILABLE", why));
}

// Chooses in this order: the scratch folder, the worktree of the run being checked, and otherwise
// a new worktree on a base commit.
RunResult<RunPlace> AgentRunner::place_run(const std::string& id, const RunFolder& folder,
                                           const std::optional<RunnerRun>& checked_run,
                                           const RemoteAccess* remote) {
  auto previous = changes_.database().with_connection(
      [&](Connection& connection) { return find_runner_run(connection, id); });
  if (!previous) return std::unexpected(run_refusal("STORE_FAILED", previous.error(), 500));
  if (folder.scratch) return place_in_scratch(scratch_folder(id));
  if (checked_run) return place_in_checked_run(*checked_run, folder.continues_work);
  GitFolder source = source_repository(folder, remote);
  auto base = worktree_base(source, folder, remote);
  if (!base) return std::unexpected(base.error());
  // An id that is used again may still have its earlier worktree and branch, and both must go
  // before new ones of that name can be made. The base is settled first, so a refused base leaves
  // the earlier work where it is.
  if (*previous && (*previous)->worktree) (void)remove_worktree(id, true);
  return add_run_worktree(source, folder, id, *base, remote, settings_.data_folder);
}

// The run, the corrections it used, the owner's own start and the worktree go into one change, so
// a correction is not counted for a run that was never stored. When it fails, the place made for
// the run is discarded.
RunResult<void> AgentRunner::store_queued(const Active& run, const RunRequest& request, const RunPlace& place,
                                          const std::vector<Correction>& corrections) {
  const std::string& id = run.id;
  auto stored = changes_.apply([&](Connection& connection, LiveEvents&) -> Result<void> {
    if (auto kept = store_queued_record(connection, id, request); !kept) return kept;
    if (auto used = record_correction_uses(connection, corrections, id, request.owner.task_id); !used)
      return used;
    // The owner hears the adapter as recorded, which is the demo agent's id where that one stands
    // in for a CLI.
    if (request.store_start) {
      if (auto noted = request.store_start(connection, request.adapter); !noted) return noted;
    }
    if (place.worktree.empty()) return {};
    return set_run_worktree(connection, id, place.repository, place.worktree, place.base_commit,
                            run.remote ? std::optional(run.remote->host_id()) : std::nullopt);
  });
  if (!stored) {
    discard_run_worktree(place, run.remote ? &*run.remote : nullptr);
    return std::unexpected(run_refusal("STORE_FAILED", stored.error(), 500));
  }
  return {};
}

// The unnamed lock is a reminder that the caller must hold the mutex: the map, the queue and the
// thread count are all read or changed here. It is called after a run is queued and after one
// leaves the pool, the two moments at which something may start.
void AgentRunner::launch_ready(std::unique_lock<std::mutex>&, const PoolLimits& limits) {
  if (shutting_down_) return;
  int active = 0;
  std::map<std::string, int, std::less<>> per_goal;
  for (const auto& [id, run] : runs_) {
    // The numbers are counted afresh from the map on each call. A run that is queued or still
    // being prepared holds no slot.
    if (!run->started) continue;
    ++active;
    if (run->request.owner.goal_id) ++per_goal[*run->request.owner.goal_id];
  }
  for (auto waiting = queue_.begin(); waiting != queue_.end() && active < limits.max_concurrent;) {
    std::shared_ptr<Active> run = runs_.at(*waiting);
    const auto& goal = run->request.owner.goal_id;
    // A run whose goal is full is passed over and keeps its place, so it does not hold up other
    // goals. With max_concurrent 3, max_per_goal 1 and a queue of two runs of goal A followed by
    // one of goal B, the first A and the B run start, and the second A run stays.
    if (goal && per_goal[*goal] >= limits.max_per_goal) {
      ++waiting;
      continue;
    }
    waiting = queue_.erase(waiting);
    run->started = true;
    // Made here and not on the new thread, so that a stop() arriving right after this lock is
    // released has something to write to. It does not block, because stop() and shut_down() write
    // to it while holding the mutex.
    run->wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    ++active;
    if (goal) ++per_goal[*goal];
    // Counted before the thread exists, under the mutex, so shut_down cannot see zero while a
    // thread is about to begin. The thread's own copy of the pointer keeps the run alive after the
    // map has dropped it.
    ++threads_;
    std::thread([this, run] { execute(run); }).detach();
  }
}

// True means that the run was known, not that it is over: a started run is only told to stop and
// ends later on its own thread. A queued run has ended by the time this returns.
bool AgentRunner::stop(std::string_view run_id) {
  std::shared_ptr<Active> dropped;
  {
    std::lock_guard lock(mutex_);
    auto found = runs_.find(run_id);
    if (found == runs_.end()) return false;
    std::shared_ptr<Active> run = found->second;
    run->stop_requested = true;
    if (run->started) {
      std::uint64_t one = 1;
      (void)!::write(run->wake, &one, sizeof one);
      return true;
    }
    auto queued = std::ranges::find(queue_, run_id);
    if (queued == queue_.end()) return true;  // still being prepared: it ends as it is queued
    // Leaves the queue and the map under one lock, so launch_ready cannot start it while it is
    // being ended here.
    queue_.erase(queued);
    runs_.erase(found);
    dropped = run;
  }
  // Called after the lock is released, because finish takes the mutex itself and calls back into
  // the owner.
  finish(dropped, {dropped->id, false, true, "The run was stopped before it started."});
  return true;
}

// Adds up the waits that a stop can run into one after the other. With a stop_grace of 5 seconds
// it is 7 seconds plus the supervisor's last chance and the limit of the leftover search.
std::chrono::milliseconds AgentRunner::longest_stop() const {
  // The rest is for storing the end.
  return settings_.stop_grace + supervisor_last_chance + leftover_search_limit + std::chrono::seconds(2);
}

std::uint64_t AgentRunner::ended_runs() const {
  std::lock_guard lock(mutex_);
  return ended_runs_;
}

// Take `ended` from ended_runs() before looking at the runs. If the count was 4 and a run ends
// before this call, it is 5 by now and the wait returns at once, so that end is not missed. It
// also returns at `until`, without saying which of the two happened.
void AgentRunner::wait_for_run_end(std::uint64_t ended, Clock::time_point until) const {
  std::unique_lock lock(mutex_);
  run_ended_.wait_until(lock, until, [&] { return ended_runs_ > ended; });
}

fs::path AgentRunner::scratch_folder(std::string_view run_id) const {
  return settings_.data_folder / "scratch-runs" / std::string(run_id);
}

std::vector<std::string> AgentRunner::installed_clis() const {
  // Qualified to reach the free function, since the bare name would find this method.
  return sidecar::installed_clis(settings_.run_settings().custom_paths, settings_.search_path);
}

std::vector<std::string> AgentRunner::runs_of_goal(std::string_view goal_id) const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> ids;
  for (const auto& [id, run] : runs_) {
    // A run without a goal compares unequal to any id, so work outside goals is not listed.
    if (run->request.owner.goal_id == goal_id) ids.push_back(id);
  }
  return ids;
}

// A run still being prepared appears in neither number, as it has not started and is not in the
// queue yet.
PoolCounts AgentRunner::counts() const {
  PoolCounts counts;
  counts.limits = settings_.limits();
  std::lock_guard lock(mutex_);
  for (const auto& [id, run] : runs_) {
    if (run->started) {
      ++counts.active;
      counts.active_adapters.push_back(run->request.adapter);
    }
  }
  counts.queued = static_cast<int>(queue_.size());
  return counts;
}

// The body of a run's thread. Each way out goes through finish exactly once, in mark_running when
// that returns false, because finish stores the end and counts the thread off; a path without it
// would leave shut_down waiting forever.
void AgentRunner::execute(const std::shared_ptr<Active>& run) {
  RunOutput output(run->id, run->request, run->program, run->folder, run->project, settings_,
                   [&run](std::string reason) {
                     // The first rule that hits gives the reason and later ones are ignored. From
                     // there the stop takes the same way as a person's: supervise reads the flag
                     // on its next round.
                     if (run->rule_stop_reason) return;
                     run->rule_stop_reason = std::move(reason);
                     run->stop_requested = true;
                   });
  if (!mark_running(run, output)) return;
  const RemoteAccess* remote = run->remote ? &*run->remote : nullptr;
  const fs::path record_file = process_record_file(settings_.data_folder, run->id);
  auto child = RunChild::spawn(
      remote ? ssh_spawn(*remote, run->id, run->folder, run->prompt_file, run->program.argv,
                         settings_.data_folder)
             : supervisor_spawn(settings_.run_supervisor, run->id, settings_.stop_grace, run->prompt_file,
                                record_file, run->program.argv, run->folder),
      run->wake, remote != nullptr);
  // The run is already stored as running, so a child that did not start still needs an end of its
  // own.
  if (!child) {
    finish(run, {run->id, false, false, "The agent could not be started: " + child.error()});
    return;
  }
  RunOutcome outcome = supervise(*run, *child, output);
  // Deleting a file the system has written out costs several times what renaming it does: the
  // record is moved aside, under a name of this supervisor's own, and deleted once the run's owner
  // has heard of the end.
  fs::path ended_record;
  std::error_code ignored;
  if (!remote) {
    if (!run->prompt_file.empty()) fs::remove(run->prompt_file, ignored);
    // For pid 4321 the record gets .4321.ended added to its name. A new run with the same id may
    // write its own record as soon as finish has told the owner, and the deletion below must not
    // hit that one.
    ended_record = record_file.string() + "." + std::to_string(child->pid()) + ".ended";
    fs::rename(record_file, ended_record, ignored);
  }
  finish(run, run_end(run->id, outcome, output), output.tokens());
  if (!ended_record.empty()) fs::remove(ended_record, ignored);
}

bool AgentRunner::mark_running(const std::shared_ptr<Active>& run, RunOutput& output) {
  const std::string& id = run->id;
  std::vector<std::string> opening;
  if (run->program.note) opening.push_back(*run->program.note);
  auto began = changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<bool> {
    // Moves the run only if it is still stored as queued. If it is not, the change ends with
    // false, and neither the opening note nor the started event is made.
    auto moved = transition_run(connection, id, "running", {"queued"}, std::nullopt);
    if (!moved || !*moved) return moved;
    for (const std::string& note : opening) {
      if (auto kept = append_transcript_message(connection, id, "system", note, now_iso8601()); !kept)
        return failure(kept.error());
    }
    events.push_back(live_events::agent_started(id, run->request.adapter, run->request.owner.task_id));
    return true;
  });
  // These lines went to the transcript without passing through RunOutput, so it is told how many
  // there were.
  output.count_stored(opening.size());
  if (!began || !*began) {
    // Two cases end here. A run that was no longer queued counts as stopped; a store error does
    // not, and its text becomes the message.
    finish(run,
           {id, false, began.has_value(), began ? "The run was stopped before it started." : began.error()});
    return false;
  }
  return true;
}

// Follows the child until it exits, its supervisor has given up or waiting fails, and then makes
// sure that the process tree is gone and the last output is stored. Only the run's own thread
// calls it, without the mutex.
RunOutcome AgentRunner::supervise(Active& run, RunChild& child, RunOutput& output) {
  const RemoteAccess* remote = run.remote ? &*run.remote : nullptr;
  std::optional<RunProcess> recorded;
  // A pid can be given to another process later, so the start key is kept beside it. A remote run
  // is not recorded, because the process on this machine is only its ssh client.
  if (auto start_key = remote ? std::nullopt : platform::process_start_key(child.pid())) {
    recorded = RunProcess{run.id, child.pid(), *start_key};
    (void)changes_.database().with_connection(
        [&](Connection& connection) { return record_run_process(connection, *recorded); });
  }
  // The time limit begins here, so time spent in the queue does not count against it.
  StopEscalation escalation(run.id, child.pid(), child.control_socket(), remote, settings_.stop_grace,
                            Clock::now() + run.time_limit);
  while (!child.exit()) {
    const auto now = Clock::now();
    escalation.advance(now, run.stop_requested, child.remote_group());
    // Copied out on each round because store_end names the signal after the escalation object is
    // gone.
    run.stop_signal = escalation.signal_name();
    if (escalation.supervisor_gave_up(now)) break;
    // The wait is bounded by the next step of the escalation and by live output falling due, so
    // neither depends on the agent writing something. A failed wait leaves the loop, and the child
    // is killed below.
    if (!child.wait(escalation.wait_ms(now, child.exit_shows(), output.live_output_due_at()))) break;
    store_output(output, child.lines(), {}, false);
    child.reap_if_exited();
  }
  // What the server's own search found of the run that did not end; none when the supervisor
  // answered for its tree. While the supervisor lives, stopped or not, the tree is still below it.
  std::optional<std::vector<pid_t>> left;
  // The search goes before the kill, while the supervisor still links the tree together. Once this
  // block is through the child has been reaped, which the exit code read further down depends on.
  if (!child.exit()) {
    if (recorded) left = end_leftover_processes({*recorded}, settings_.data_folder);
    child.kill_and_reap();
  }
  // What the agent and its group wrote before they ended; nothing of the group is left to keep
  // the pipes open.
  child.read_rest();
  // A remote run has no supervisor on this machine that could answer, so it gets an empty answer.
  SupervisorAnswer answer = remote ? SupervisorAnswer{} : read_supervisor_answer(child.control_socket());
  // A supervisor killed itself left the tree to whoever finds it: it is looked for as a start
  // after a crash would, while the run still reads running and its process is on record.
  if (recorded && !answer.ended && !left) left = end_leftover_processes({*recorded}, settings_.data_folder);
  run.survivors = left ? survivors_sentence(named_processes(*left)) : answer.survivors;
  store_output(output, child.lines(),
               run.survivors ? std::vector{*run.survivors} : std::vector<std::string>{}, true);

  RunOutcome outcome{*child.exit(),  escalation.stopped(),          escalation.timed_out(),
                     run.time_limit, std::move(answer.not_started), std::nullopt};
  // ssh ends with 255 when the connection failed; the group it leaves is stopped now, or once the
  // host is reached again.
  if (remote && !outcome.stopped && !outcome.timed_out && outcome.exit.code == 255) {
    outcome.lost_host = remote->label();
    const auto& group = child.remote_group();
    if (group && !remote->signal_run_group(*group, "KILL", run.id))
      remote->remember_lost_group(*group, run.id);
  }
  return outcome;
}

void AgentRunner::store_output(RunOutput& output, std::vector<OutputLines>& lines,
                               const std::vector<std::string>& notes, bool at_end) {
  const auto now = Clock::now();
  // An idle round of supervise makes no change in the store. The last call goes through even with
  // nothing new, so that RunOutput can close what it still holds.
  if (lines.empty() && notes.empty() && !at_end && !output.live_output_due(now)) return;
  (void)changes_.apply([&](Connection& connection, LiveEvents& events) {
    return output.store(connection, events, lines, notes, at_end, now);
  });
  // The lines belong to the child and are gathered there again, so they are emptied here or the
  // next round would store them twice.
  lines.clear();
}

// Ends a run in a fixed order: store the end, free the slot, tell the owner, wake those waiting
// for an end, tidy the worktree, count off the thread. It must be called without the mutex, which
// it takes several times.
void AgentRunner::finish(const std::shared_ptr<Active>& run, RunEnd end, RunTokens tokens) {
  // The later line wins: a rule's reason replaces the owner's stop message, and a shutdown
  // replaces both with the interruption message.
  if (end.stopped && run->request.stop_message) end.message = *run->request.stop_message;
  if (end.stopped && run->rule_stop_reason) end.message = "The run was stopped: " + *run->rule_stop_reason;
  {
    std::lock_guard lock(mutex_);
    // A run that had already succeeded when the server began to stop keeps its success.
    if (shutting_down_ && !end.succeeded) {
      end.stopped = false;  // the server ended it, not a person
      end.message = std::string(interrupted_run_message);
    }
  }
  if (run->survivors && !end.succeeded) end.message += " " + *run->survivors;
  // Called once, ahead of the attempts to store, so that each attempt stores the same end.
  if (run->request.prepare_end) run->request.prepare_end(end, tokens);
  // A run whose end is not stored would read running, and its owner with it, until a restart:
  // on the run's own thread the end is stored again until it holds (a full disk frees up), or the
  // server stops and leaves it to the next start's recovery. A run dropped from the queue is
  // ended on its stopper's thread, which tries once rather than hold a request.
  auto stored = [&] {
    return changes_.apply([&](Connection& connection, LiveEvents& events) {
      return store_end(connection, events, *run, end, tokens);
    });
  };
  // The pauses double from 50 ms through 100, 200, 400, 800 and 1600 and then stay at 2000 ms. The
  // wait is on a condition, so a shutdown breaks it off without sitting out the pause.
  for (auto pause = std::chrono::milliseconds(50); !stored() && run->started;
       pause = std::min(pause * 2, std::chrono::milliseconds(2000))) {
    std::unique_lock lock(mutex_);
    if (stopping_.wait_for(lock, pause, [&] { return shutting_down_; })) break;
  }
  bool had_thread = false;
  const PoolLimits limits = settings_.limits();
  {
    std::unique_lock lock(mutex_);
    had_thread = run->started;
    // Compares the run itself and not just its id: stop() has already taken a dropped run out of
    // the map, and by now a new run may be registered under the same id.
    if (auto found = runs_.find(run->id); found != runs_.end() && found->second == run) runs_.erase(found);
    launch_ready(lock, limits);
  }
  // After the run has left the pool, so what comes next for its owner may start at once.
  if (run->request.on_end) run->request.on_end(end);
  {
    std::lock_guard lock(mutex_);
    // Counted after on_end, so whoever wakes from wait_for_run_end finds that the owner has
    // already been told.
    ++ended_runs_;
  }
  run_ended_.notify_all();
  // After its owner has kept what it checks of the change, so the replay holds the verification.
  if (run->request.owner.task_id) {
    // Takes a fresh snapshot of the worktree, so it has to come before the tidying below. If it
    // fails, the replay is written all the same, with an empty list of files.
    auto changed = diff(end.run_id);
    (void)write_task_replay(changes_.database(), settings_.data_folder, end.run_id, end, tokens,
                            changed ? changed->files : std::vector<ChangedFile>{});
  }
  // A read-only run gives up its own worktree but keeps the branch. One that worked in an earlier
  // run's worktree leaves it alone, since it is not its own. Other failed runs lose theirs only
  // when nothing was done in it, and a successful editing run keeps its work.
  if (run->request.folder.read_only && !run->request.folder.scratch && !run->request.folder.worktree_of_run)
    (void)remove_worktree(end.run_id, false);
  else if (!end.succeeded)
    (void)remove_empty_worktree(end.run_id);
  // Must stay the last use of this object: once the count reaches zero, shut_down returns and the
  // runner may be destroyed. Notifying under the lock keeps the condition variable alive until the
  // call is through.
  if (had_thread) {
    std::lock_guard lock(mutex_);
    --threads_;
    threads_ended_.notify_all();
  }
}

// Runs inside one change, which finish may attempt again after a failure, so the request's
// store_end has to bear being called more than once for the same end.
Result<void> AgentRunner::store_end(Connection& connection, LiveEvents& events, const Active& run,
                                    const RunEnd& end, const RunTokens& tokens) {
  // Queued is accepted as well, because a run dropped from the queue ends without ever having been
  // running.
  auto moved =
      transition_run(connection, end.run_id, end.succeeded ? "completed" : "failed", {"queued", "running"},
                     end.succeeded ? std::nullopt : std::optional(end.message));
  if (!moved) return failure(moved.error());
  if (auto forgotten = forget_run_process(connection, end.run_id); !forgotten) return forgotten;
  if (!end.succeeded) {
    if (auto noted = append_transcript_message(connection, end.run_id, "system", end.message, now_iso8601());
        !noted)
      return noted;
  }
  if (run.request.store_end) {
    if (auto kept = run.request.store_end(connection, end, tokens); !kept) return kept;
  }
  // Needs the project as well as the reason, as the kill is recorded against the project whose
  // rules weighed the run.
  if (run.rule_stop_reason && run.project) {
    WeighedRun weighed{end.run_id, run.request.adapter, run.request.owner.task_id, *run.project};
    if (auto kept = record_kill(connection, weighed, *run.rule_stop_reason, run.stop_signal, end.stopped);
        !kept)
      return kept;
  }
  const RunOwner& owner = run.request.owner;
  events.push_back(end.succeeded
                       ? live_events::agent_complete(
                             end.run_id, owner.kind == "mission" ? std::optional(owner.id) : std::nullopt)
                       : live_events::agent_error(end.run_id, end.message));
  return {};
}

// A run's work as one commit on its base: the worktree's commits, edits and untracked files.
struct AgentRunner::RunSnapshot {
  // snapshot_of refuses a run without a worktree or a base commit, so both are set here and may be
  // read unchecked.
  RunnerRun run;
  std::optional<RemoteAccess> remote;
  GitFolder worktree;
  std::string commit;
};

// Commits the worktree as it stands at the moment of the call, so two calls on a run that is still
// working may give different commits.
RunResult<AgentRunner::RunSnapshot> AgentRunner::snapshot_of(std::string_view run_id) {
  auto found = changes_.database().with_connection(
      [&](Connection& connection) { return find_runner_run(connection, run_id); });
  if (!found) return std::unexpected(run_refusal("STORE_FAILED", found.error(), 500));
  if (!*found)
    return std::unexpected(run_refusal("NOT_FOUND", "There is no run " + std::string(run_id) + ".", 404));
  const RunnerRun& run = **found;
  if (!run.worktree || !run.base_commit || (!run.remote_host_id && !fs::is_directory(*run.worktree)))
    return std::unexpected(run_refusal("NO_WORKTREE", "The run " + run.id + " has no worktree."));
  auto remote = remote_of(run);
  if (!remote) return std::unexpected(remote.error());
  auto worktree = worktree_git_of(run, *remote);
  if (!worktree) return std::unexpected(worktree.error());
  auto snapshot = worktree->snapshot(*run.base_commit, "Work of run " + run.id);
  if (!snapshot) return std::unexpected(run_refusal("GIT_FAILED", snapshot.error().message, 500));
  return RunSnapshot{run, std::move(*remote), std::move(*worktree), std::move(*snapshot)};
}

RunResult<RunDiff> AgentRunner::diff(std::string_view run_id) {
  auto work = snapshot_of(run_id);
  if (!work) return std::unexpected(work.error());
  const std::string& base = *work->run.base_commit;
  // The list and the patch compare the same two commits, so they agree even if the worktree
  // changes in between.
  auto files = changed_files(work->worktree, base, work->commit);
  if (!files) return std::unexpected(files.error());
  // Without --binary git only notes that a binary file differs, and the patch could not recreate
  // it.
  auto patch = work->worktree.diff("--binary", base, work->commit);
  if (!patch) return std::unexpected(run_refusal("GIT_FAILED", patch.error().message, 500));
  return RunDiff{std::move(*files), std::move(*patch)};
}

// Brings a run's work into another work tree of the same repository as uncommitted changes. The
// merge is computed first, from commits, and the folder's files are touched only after both kinds
// of conflict have been ruled out.
RunResult<void> AgentRunner::apply(std::string_view run_id, const fs::path& folder) {
  auto work = snapshot_of(run_id);
  if (!work) return std::unexpected(work.error());
  const std::optional<RemoteAccess>& remote = work->remote;
  GitFolder target = remote ? GitFolder(folder, remote->git()) : GitFolder(folder);
  auto head = target.head_commit();
  auto shared = target.has_commit(work->commit);
  // Work trees of one repository share their objects, so a folder that does not know the snapshot
  // commit belongs to some other repository.
  if (!head || !*head || !shared || !*shared)
    return std::unexpected(run_refusal("NOT_THE_RUN_REPOSITORY",
                                       folder.string() + " is not a work tree of the run's repository."));
  // Merging with the folder's own commit lets that folder have moved on since the run's base,
  // where the run's plain diff might no longer fit.
  auto merged = target.merge_commits(**head, work->commit);
  if (!merged) return std::unexpected(run_refusal("GIT_FAILED", merged.error().message, 500));
  if (!merged->conflicts.empty())
    return std::unexpected(
        run_refusal("MERGE_CONFLICT", "The run's changes conflict with " + folder.string() +
                                          " in: " + joined_names(merged->conflicts) + "."));

  // The merge's changes against the folder's commit, applied to its files only: they stay
  // uncommitted. Files the user is editing are left alone: that would be a conflict too.
  auto overlapping = edits_in_the_way(target, **head, merged->tree);
  if (!overlapping) return std::unexpected(overlapping.error());
  auto patch = target.diff("--binary", **head, merged->tree);
  if (!patch) return std::unexpected(run_refusal("GIT_FAILED", patch.error().message, 500));
  // Empty when the folder's commit already contains the run's changes, which counts as applied.
  if (patch->empty()) return {};

  // The file lies where the target is, so on the host for a remote run. Each way out from here
  // removes it.
  auto file = write_apply_patch(remote, settings_.data_folder, work->run.id, *patch);
  if (!file) return std::unexpected(file.error());
  if (!overlapping->empty()) {
    // An apply cut short after git had applied the change (the server ended before recording it)
    // finds the folder's edits to be that very change: it is applied, once.
    auto held = target.holds_patch(*file);
    remove_apply_patch(remote, *file);
    if (held && *held) return {};
    return std::unexpected(
        run_refusal("MERGE_CONFLICT", "The run's changes conflict with uncommitted changes in " +
                                          folder.string() + ": " + joined_names(*overlapping) + "."));
  }
  auto applied = target.apply_patch(*file);
  remove_apply_patch(remote, *file);
  if (!applied)
    return std::unexpected(
        run_refusal("APPLY_FAILED", "The run's changes were not applied: " + applied.error().message));
  return {};
}

// A run without a record or a worktree counts as done, so calling this again is no error. `branch`
// decides whether the branch, and any commits only it holds, goes as well.
Result<void> AgentRunner::remove_worktree(std::string_view run_id, bool branch) {
  auto found = changes_.database().with_connection(
      [&](Connection& connection) { return find_runner_run(connection, run_id); });
  if (!found) return failure(found.error());
  if (!*found || !(*found)->worktree || !(*found)->repository) return {};
  // The branch the worktree is on, read before it goes; a run's own name when it is already gone.
  auto branch_in = [&](const GitFolder& worktree) {
    auto current = worktree.current_branch();
    return current && *current ? **current : branch_of(run_id);
  };
  if ((*found)->remote_host_id) {
    auto remote = reach(*(*found)->remote_host_id);
    if (!remote) return failure(remote.error().message);
    GitFolder repository(*(*found)->repository, remote->git());
    std::string worked_on = branch ? branch_in(GitFolder(*(*found)->worktree, remote->git())) : "";
    (void)repository.remove_worktree(*(*found)->worktree);
    // Only this removal decides the result; the steps around it are attempts whose failure is
    // ignored.
    auto removed = remote->remove_folder(*(*found)->worktree);
    (void)remote->remove_folder(remote_run_folder(*remote, run_id));
    (void)repository.prune_worktrees();
    if (branch) (void)repository.delete_branch(worked_on);
    return removed;
  }
  GitFolder repository(*(*found)->repository);
  // Read from the worktree if its folder is still there, since the agent may have switched
  // branches; otherwise the run's usual branch name is used. It stays empty when the branch is to
  // be kept.
  std::string worked_on = !branch                                 ? ""
                          : fs::is_directory(*(*found)->worktree) ? branch_in(GitFolder(*(*found)->worktree))
                                                                  : branch_of(run_id);
  auto removed = repository.remove_worktree(*(*found)->worktree);
  std::error_code error;
  fs::remove_all(*(*found)->worktree, error);
  (void)repository.prune_worktrees();
  // Comes after the prune because git refuses to delete a branch that it still believes to be
  // checked out in a worktree.
  if (branch) (void)repository.delete_branch(worked_on);
  // A git error matters only if the folder is still there and its repository too. If the folder
  // went by other means, the aim is reached.
  if (!removed && fs::exists(*(*found)->repository) && fs::exists(*(*found)->worktree))
    return failure(removed.error().message);
  return {};
}

// True only when the worktree was removed; false means it is kept, and an error that git could not
// answer. Empty means that the head is still the base commit and no path has changed.
Result<bool> AgentRunner::remove_empty_worktree(std::string_view run_id) {
  auto found = changes_.database().with_connection(
      [&](Connection& connection) { return find_runner_run(connection, run_id); });
  if (!found) return failure(found.error());
  if (!*found) return false;
  const RunnerRun& run = **found;
  // Only a checkout made for this run: one an earlier run made is that run's to keep.
  if (!run.worktree || !run.repository || !run.base_commit || run.remote_host_id ||
      fs::path(*run.worktree).filename() != run_id || !fs::is_directory(*run.worktree))
    return false;
  {
    // A run that has just started in it (the owner's next step) keeps it.
    std::lock_guard lock(mutex_);
    if (std::ranges::any_of(runs_, [&](const auto& entry) { return entry.second->folder == *run.worktree; }))
      return false;
  }
  GitFolder worktree(*run.worktree);
  auto head = worktree.head_commit();
  if (!head) return failure(head.error().message);
  // A head that has moved means commits of the run, which are work to keep even when the files
  // show no edits.
  if (*head != run.base_commit) return false;
  auto changed = worktree.changed_paths();
  if (!changed) return failure(changed.error().message);
  if (!changed->empty()) return false;
  // Asked before the removal, since the worktree can no longer tell its branch afterwards.
  auto branch = worktree.current_branch();
  if (!branch) return failure(branch.error().message);

  GitFolder repository(*run.repository);
  auto removed = repository.remove_worktree(*run.worktree);
  std::error_code error;
  fs::remove_all(*run.worktree, error);
  (void)repository.prune_worktrees();
  if (!removed && fs::exists(*run.worktree)) return failure(removed.error().message);
  if (*branch && (*branch)->starts_with("kestrune/")) {
    // The branch goes only if its commits are held elsewhere as well; when git cannot say, it
    // stays.
    auto held = repository.is_merged_elsewhere(**branch);
    if (held && *held) (void)repository.delete_branch(**branch);
  }
  return true;
}

Result<void> AgentRunner::remove_empty_worktrees_of_failed_runs() {
  auto failed = changes_.database().with_connection(
      [](Connection& connection) { return failed_runs_with_local_worktrees(connection); });
  if (!failed) return failure(failed.error());
  for (const RunnerRun& run : *failed) {
    if (!fs::is_directory(*run.worktree)) continue;
    // One worktree that cannot be removed is reported and the rest are still tried, so only a
    // failed query makes this method fail.
    if (auto removed = remove_empty_worktree(run.id); !removed)
      std::cerr << "kestrune-server: the empty worktree of run " << run.id << " stays: " << removed.error()
                << '\n';
  }
  return {};
}

RunResult<RemoteAccess> AgentRunner::reach(std::string_view host_id) {
  // Remote support is optional in the settings. start, remove_worktree and remote_of all ask here,
  // so its absence becomes a refusal and not a call to an empty function.
  if (!settings_.reach_remote)
    return std::unexpected(
        run_refusal("REMOTE_RUNS_UNAVAILABLE", "Runs on remote hosts are not available here."));
  return settings_.reach_remote(host_id);
}

// An empty value means that the run is local, while an error means that its host could not be
// reached; callers must not take one for the other.
RunResult<std::optional<RemoteAccess>> AgentRunner::remote_of(const RunnerRun& run) {
  if (!run.remote_host_id) return std::optional<RemoteAccess>();
  auto reached = reach(*run.remote_host_id);
  if (!reached) return std::unexpected(reached.error());
  return std::optional<RemoteAccess>(std::move(*reached));
}

RunResult<GitFolder> AgentRunner::worktree_git(std::string_view run_id) {
  auto found = changes_.database().with_connection(
      [&](Connection& connection) { return find_runner_run(connection, run_id); });
  if (!found) return std::unexpected(run_refusal("STORE_FAILED", found.error(), 500));
  if (!*found || !(*found)->worktree)
    return std::unexpected(
        run_refusal("NO_WORKTREE", "The run " + std::string(run_id) + " has no worktree."));
  auto remote = remote_of(**found);
  if (!remote) return std::unexpected(remote.error());
  return worktree_git_of(**found, *remote);
}

// Gives an already stored run a new local worktree and branch at the repository's current commit,
// which is recorded as the run's base.
RunResult<void> AgentRunner::add_worktree(std::string_view run_id, const fs::path& repository) {
  GitFolder source(repository);
  auto head = source.head_commit();
  if (!head || !*head)
    return std::unexpected(
        run_refusal("NOT_A_REPOSITORY", repository.string() + " is not a git repository with a commit."));
  fs::path place = local_worktree_folder(settings_.data_folder, run_id);
  std::error_code error;
  // Git refuses a folder that already has content, so leftovers of the same id go first. Errors
  // here are not checked, as adding the worktree would then fail and say so.
  fs::remove_all(place, error);
  fs::create_directories(place.parent_path(), error);
  if (auto added = source.add_worktree(place, branch_of(run_id), "HEAD"); !added)
    return std::unexpected(
        run_refusal("WORKTREE_FAILED", "Cannot make the run's worktree: " + added.error().message, 500));
  auto stored = changes_.database().with_connection([&](Connection& connection) {
    return set_run_worktree(connection, run_id, fs::absolute(repository).string(), place.string(), **head);
  });
  // A worktree that no record names could not be found again by its run, so it is taken down.
  if (!stored) {
    (void)source.remove_worktree(place);
    return std::unexpected(run_refusal("STORE_FAILED", stored.error(), 500));
  }
  return {};
}

// Works on the text of the path alone, so the folder need not exist. With the data folder /d, both
// /d/worktrees/r1 and /d/worktrees/r1/ give r1, while /d/worktrees/r1/src gives nothing because
// its parent is not the worktrees folder.
std::optional<std::string> AgentRunner::run_of_worktree_folder(const fs::path& folder) const {
  fs::path normal = folder.lexically_normal();
  // A trailing slash leaves an empty file name, and parent_path then only drops the slash.
  if (!normal.has_filename()) normal = normal.parent_path();
  if (normal.parent_path() != (settings_.data_folder / "worktrees").lexically_normal()) return std::nullopt;
  std::string id = normal.filename().string();
  if (!is_plain_id(id)) return std::nullopt;
  return id;
}

// There are three outcomes: an error when git could not be asked, a reason when the worktree is
// out of reach, and an empty value when it can be restored.
Result<std::optional<std::string>> AgentRunner::why_worktree_cannot_be_restored(
    const RunnerRun& earlier) const {
  if (earlier.remote_host_id || !earlier.repository)
    return std::optional<std::string>("the run " + earlier.id + " worked on another machine");
  if (earlier.status == "queued" || earlier.status == "running")
    return std::optional<std::string>("the run " + earlier.id + " is still under way in its worktree");
  std::error_code error;
  // While the folder exists nothing needs to be made again, so its branch is not asked about.
  if (fs::is_directory(local_worktree_folder(settings_.data_folder, earlier.id), error))
    return std::optional<std::string>();
  auto kept = GitFolder(*earlier.repository).has_branch(branch_of(earlier.id));
  if (!kept) return failure(kept.error().message);
  if (!*kept)
    return std::optional<std::string>("the worktree of the run " + earlier.id +
                                      " is gone, and so is its branch " + branch_of(earlier.id));
  return std::optional<std::string>();
}

RunResult<RunWorktree> AgentRunner::restore_worktree(const RunnerRun& earlier) {
  auto restorable = why_worktree_cannot_be_restored(earlier);
  if (!restorable) return std::unexpected(run_refusal("GIT_FAILED", restorable.error(), 500));
  if (*restorable)
    return std::unexpected(
        run_refusal("WORKTREE_GONE", "The session cannot go on here: " + **restorable + "."));
  GitFolder source(*earlier.repository);
  fs::path place = local_worktree_folder(settings_.data_folder, earlier.id);
  std::error_code error;
  // An existing folder is taken as it stands, uncommitted edits included. If it is missing, git
  // may still list it and would refuse to check out its branch a second time, so the stale entry
  // is pruned first.
  if (!fs::is_directory(place, error)) {
    (void)source.prune_worktrees();
    fs::create_directories(place.parent_path(), error);
    if (auto added = source.add_worktree_of_branch(place, branch_of(earlier.id)); !added)
      return std::unexpected(run_refusal(
          "WORKTREE_FAILED", "Cannot make the run's worktree again: " + added.error().message, 500));
  }
  // The earlier run's base, so what the session did before is this run's work too.
  if (earlier.base_commit) return RunWorktree{*earlier.repository, place.string(), *earlier.base_commit};
  // With no recorded base the present head takes its place, so only what is done from now on
  // counts as the run's work.
  auto linked = source.linked_worktree(place);
  auto head = linked ? linked->head_commit() : std::unexpected(linked.error());
  if (!head || !*head)
    return std::unexpected(run_refusal("WORKTREE_FAILED", "The run's worktree has no commit.", 500));
  return RunWorktree{*earlier.repository, place.string(), **head};
}

}  // namespace kestrune::sidecar
