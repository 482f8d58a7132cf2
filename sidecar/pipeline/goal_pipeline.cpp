/*
 * Carries a goal from its specifications through implementation, review and a final check to the
 * merge of its work. The stored rows hold the progress: advance reads them, works out the next
 * step, and either starts one agent run or records what the goal waits for. User actions and the
 * end callbacks of runs change a row and then call advance again, which is what moves a goal
 * along. Status changes and their live events are made together inside changes_.apply. mutex_
 * keeps two callers from deciding the next step at once; advance and the start_..._run methods do
 * not lock it themselves and expect their caller to hold it.
 */
#include "sidecar/pipeline/goal_pipeline.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "sidecar/events/live_events.h"
#include "sidecar/git/git_folder.h"
#include "sidecar/pipeline/branch_landing.h"
#include "sidecar/pipeline/goal_work.h"
#include "sidecar/review/diff_checks.h"
#include "sidecar/runs/stage_agents.h"
#include "sidecar/security/consequences.h"
#include "sidecar/security/security_findings.h"
#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/audit_repository.h"
#include "sidecar/store/custom_agent_repository.h"
#include "sidecar/store/project_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"
#include "sidecar/store/task_review_repository.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

// The states a goal's pipeline may move it out of; a paused or finished goal stays as it is.
const std::initializer_list<std::string_view> movable_goal = {
    "pending", "decomposing", "running", "pending_review", "approved", "rejected", "failed"};
// A failed goal is left out on purpose of this list's use: start and advance turn these states
// away, while a failed goal may be started again. remove has its own list, which does accept
// failed.
const std::initializer_list<std::string_view> finished_goal = {"done", "cancelled", "archived"};
// Tasks a new run may take: failed, or finished one way or another.
const std::initializer_list<std::string_view> rerunnable_task = {
    "failed", "awaiting_review", "approved", "done", "rejected", "verify_failed", "cancelled"};

bool is_one_of(std::string_view value, std::initializer_list<std::string_view> states) {
  return std::ranges::find(states, value) != states.end();
}

// The default 409 is for requests that the current state rules out. Callers pass 404 for an
// unknown id, 400 for an unknown agent and 500 when the store or git fails.
RunRefusal pipeline_refusal(std::string code, std::string message, int status = 409) {
  return {status, std::move(code), std::move(message)};
}

RunRefusal pipeline_store_failure(const std::string& error) {
  return pipeline_refusal("STORE_FAILED", error, 500);
}

std::string spec_title(std::string_view role) {
  if (role == "test_spec") return "Test specification";
  if (role == "security_spec") return "Security specification";
  return "Specification";
}

// A person's decision on a design document, kept in the audit record: it decides what is built.
Result<void> audit_spec_decision(Connection& connection, const Spec& spec, const std::string& comment) {
  // The spec is the row after its transition, so its status is the new one, and the old one can be
  // written out because both callers move only from pending_review. A spec titled Specification,
  // rejected with "too vague", gives "Specification: pending_review → rejected — too vague".
  std::string content = spec.title + ": pending_review → " + spec.status;
  if (!comment.empty()) content += " — " + comment;
  return append_audit_event(connection,
                            {"spec_" + spec.status, "user", std::nullopt, "spec", spec.id, std::move(content),
                             nlohmann::json{{"goalId", spec.goal_id}}.dump()});
}

// The id is derived from the goal, so advance can look the check up without searching: goal g1 has
// the run verify-g1. A repeated check uses the same id again.
std::string verify_run_id(std::string_view goal_id) { return "verify-" + std::string(goal_id); }

// A goal whose description merely repeats its title is described once, so the agent does not read
// the same sentence twice.
std::string goal_brief(const Goal& goal) {
  std::string brief = goal.title + "\n";
  if (goal.description != goal.title) brief += "\n" + goal.description + "\n";
  return brief;
}

std::string spec_prompt(const Goal& goal, const Spec& spec) {
  std::string prompt = goal_brief(goal);
  prompt += "\nWrite the " + spec_title(spec.agent_role) +
            " for this goal as one Markdown document: what is to be built, its requirements and how "
            "its acceptance is checked. Print only the document.\n";
  if (spec.feedback)
    prompt += "\nThe reviewer asked for this change to the earlier version:\n" + *spec.feedback + "\n";
  return prompt;
}

// With a goal, its brief stands in for the task's title. The task that advance creates copies the
// goal's description, so the comparison keeps that text from appearing a second time; a task with
// a description of its own gets it added.
std::string task_prompt(const std::optional<Goal>& goal, const Task& task, const std::vector<Spec>& specs) {
  std::string prompt = goal ? goal_brief(*goal) : task.title + "\n";
  if (!task.description.empty() && (!goal || task.description != goal->description))
    prompt += "\n" + task.description + "\n";
  prompt +=
      "\nCarry out the work in this folder, following the approved specifications below. Leave "
      "your changes uncommitted.\n";
  for (const Spec& spec : specs) {
    // Documents in other states are passed over, so a rejected or half-written one does not steer
    // the work.
    if (spec.status == "approved") prompt += "\n---\n" + spec.content;
  }
  return prompt;
}

std::string verify_prompt(const Goal& goal) {
  return goal_brief(goal) +
         "\nCheck the approved work in this folder against the goal: build it and run its tests where "
         "it has them. Exit with a failure when the work does not meet the goal.\n";
}

// Picks the agent and model for a role. An agent chosen at launch wins over the pipeline profile;
// otherwise the role is turned into a stage's position and looked up in the goal's profile, given
// the tools that are installed.
StageChoice stage_for(Database& database, const AgentRunner& runner, const Goal& goal,
                      std::string_view role) {
  // A launch with one chosen agent leaves the model to that agent.
  if (goal.launch_adapter) return {*goal.launch_adapter, std::nullopt};
  // A role not named here uses the settings of the "spec" stage.
  std::string_view stage = role == "test_spec" || role == "security_spec" || role == "implement" ||
                                   role == "verify" || role == "frontend"
                               ? role
                               : std::string_view("spec");
  // profile_stage takes a position, not a name, so the stage names above have to occur in
  // pipeline_stages; for one that does not, find would give the position one past the last stage.
  auto index = std::ranges::find(pipeline_stages, stage) - pipeline_stages.begin();
  return profile_stage(database, goal.pipeline_profile_id, static_cast<std::size_t>(index),
                       runner.installed_clis());
}

// Moves the goal and queues its events; an unchanged goal sends nothing.
Result<void> move_goal(Connection& connection, LiveEvents& events, const Goal& goal, std::string_view status,
                       std::optional<std::string> stage) {
  // This compares with the goal as the caller read it, while transition_goal checks the stored row
  // against movable_goal. A goal that was paused or cancelled in between gives an empty result,
  // which is no error and queues no event.
  if (goal.status == status && goal.current_stage == stage) return {};
  auto moved = transition_goal(connection, goal.id, status, stage, movable_goal);
  if (!moved) return failure(moved.error());
  if (*moved) {
    events.push_back(live_events::goal_stage_changed(**moved));
    // Reaching done sends two events, the stage change first and then the completion.
    if (status == "done") events.push_back(live_events::goal_complete(**moved));
  }
  return {};
}

// A task that comes up for review sends a second event after its status change, so callers should
// announce through here instead of queueing the status event alone.
void announce_task(LiveEvents& events, const Task& task) {
  events.push_back(live_events::task_status_changed(task));
  if (task.status == "awaiting_review") events.push_back(live_events::review_requested(task));
}

}  // namespace

// The callbacks given to the runner capture this object, so it has to outlive the runs it starts.
GoalPipeline::GoalPipeline(OrderedChanges& changes, AgentRunner& runner, fs::path data_folder)
    : changes_(changes), runner_(runner), data_folder_(std::move(data_folder)) {}

// Has to be called before anything is started: a task with a live run also reads running and would
// be failed here. It works in two passes, first the specs of the runs handed in, then whatever the
// stored statuses still show as at work, all in one apply.
Result<void> GoalPipeline::recover(const std::vector<RunnerRun>& interrupted) {
  return changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<void> {
    for (const RunnerRun& run : interrupted) {
      if (run.owner_kind == "spec") {
        // Only a draft is failed. A document that had already reached its review keeps that state,
        // even if its run is listed as interrupted.
        auto spec = transition_spec(connection, run.owner_id, "failed", {"draft"});
        if (!spec) return failure(spec.error());
        if (*spec) events.push_back(live_events::spec_status_changed(**spec));
      }
    }
    // No run is under way yet, so a task or goal that reads at work lost its run, or crashed before
    // storing one, whichever version of the server wrote it: it fails the way a stopped server's
    // does, with the reason in its record, and Start or Retry offers to go on.
    auto ids = [&](std::string_view sql) -> Result<std::vector<std::string>> {
      // The ids are collected completely before any row is changed, so the loops below do not
      // alter the table under a query that is still being read.
      auto statement = connection.prepare(sql);
      if (!statement) return failure(statement.error());
      return collect_rows(*statement, [](Statement& row) { return row.text(0); });
    };
    auto running_tasks = ids("SELECT id FROM tasks WHERE status = 'running' ORDER BY rowid");
    if (!running_tasks) return failure(running_tasks.error());
    for (const std::string& task_id : *running_tasks) {
      auto task = transition_task(connection, task_id, "failed", {"running"}, interrupted_run_message);
      if (!task) return failure(task.error());
      if (*task) announce_task(events, **task);
    }
    auto at_work = ids("SELECT id FROM goals WHERE status IN ('decomposing', 'running') ORDER BY rowid");
    if (!at_work) return failure(at_work.error());
    for (const std::string& goal_id : *at_work) {
      auto specs = specs_of_goal(connection, goal_id);
      if (!specs) return failure(specs.error());
      // This reaches drafts that the first pass could not, such as one whose run was never stored
      // and so is not in the interrupted list. A spec failed above is no longer a draft and is
      // passed over.
      for (const Spec& spec : *specs) {
        auto failed = transition_spec(connection, spec.id, "failed", {"draft"});
        if (!failed) return failure(failed.error());
        if (*failed) events.push_back(live_events::spec_status_changed(**failed));
      }
      // The goal is read for its current stage, which is handed back unchanged so that the failed
      // goal still shows where it stopped.
      auto goal = find_goal(connection, goal_id);
      if (!goal) return failure(goal.error());
      if (!*goal) continue;
      auto failed = transition_goal(connection, goal_id, "failed", (*goal)->current_stage,
                                    {"decomposing", "running"}, interrupted_run_message);
      if (!failed) return failure(failed.error());
      if (*failed) events.push_back(live_events::goal_stage_changed(**failed));
    }
    return {};
  });
}

// Works out where a run takes place: the project's repository, or a scratch repository named by
// owner_id when there is no project. It settles the repository, the host and the base branch;
// callers add the worktree, branch or read-only choice that suits their run.
RunResult<RunFolder> GoalPipeline::folder_for(const std::optional<Goal>& goal, std::string_view owner_id) {
  RunFolder folder;
  if (goal) folder.base_branch = goal->target_branch;
  if (goal && goal->project_id) {
    auto project = ProjectRepository(changes_.database()).find(*goal->project_id);
    if (!project) return std::unexpected(pipeline_store_failure(project.error()));
    if (!*project)
      return std::unexpected(pipeline_refusal("NO_PROJECT", "The goal's project no longer exists."));
    folder.repository = (*project)->directory;
    folder.remote_host_id = (*project)->remote_host_id;
    // A remote project's directory is a path on the other host, so the local git check below would
    // look in the wrong place.
    if (folder.remote_host_id) return folder;
    // A repository without a commit is refused as well as a folder that is none, since a branch or
    // worktree needs a commit to start from.
    auto head = GitFolder(folder.repository).head_commit();
    if (!head || !*head)
      return std::unexpected(
          pipeline_refusal("NOT_A_REPOSITORY", "The project folder " + folder.repository.string() +
                                                   " is not a git repository with a commit. Make "
                                                   "it one (git init, then a first commit) to run "
                                                   "agents on it."));
    return folder;
  }
  // Without a project the work goes into a scratch repository of its own.
  folder.repository = data_folder_ / "scratch" / std::string(owner_id);
  GitFolder scratch(folder.repository);
  auto head = scratch.head_commit();
  // An existing scratch repository is used as it stands, so later runs with the same owner find
  // the earlier work. Only one without a commit is set up.
  if (!head || !*head) {
    std::error_code error;
    fs::create_directories(folder.repository, error);
    auto made = scratch.init();
    // The empty commit gives HEAD something to point at, which the runs need as a starting point
    // just as they do in a project.
    if (made) made = scratch.commit_empty("Scratch repository");
    if (!made)
      return std::unexpected(pipeline_refusal(
          "SCRATCH_FAILED", "Cannot make a scratch repository: " + made.error().message, 500));
  }
  return folder;
}

// Starts a goal, or starts it again after a failure. Passing true to advance is what sets this
// apart from resume: failed and rejected documents are written anew and a failed check is
// repeated, which costs further agent runs and so happens only on request.
RunResult<Goal> GoalPipeline::start(std::string_view goal_id) {
  std::lock_guard lock(mutex_);
  auto goal = GoalRepository(changes_.database()).find(goal_id);
  if (!goal) return std::unexpected(pipeline_store_failure(goal.error()));
  if (!*goal)
    return std::unexpected(
        pipeline_refusal("NOT_FOUND", "There is no goal " + std::string(goal_id) + ".", 404));
  if (is_one_of((*goal)->status, finished_goal))
    return std::unexpected(
        pipeline_refusal("GOAL_FINISHED", "The goal is " + (*goal)->status + "; it cannot start again."));
  if ((*goal)->status == "paused")
    return std::unexpected(pipeline_refusal("GOAL_PAUSED", "The goal is paused; resume it to go on."));
  // advance would return without doing anything while a run is under way, so the caller is told
  // here instead of getting a success that started nothing.
  if (!runner_.runs_of_goal(goal_id).empty())
    return std::unexpected(pipeline_refusal("GOAL_RUNNING", "An agent is still working on this goal."));
  if (auto advanced = advance(goal_id, true); !advanced) return std::unexpected(advanced.error());
  // advance may have changed the status and stage, so the goal read above is out of date by now.
  auto now = GoalRepository(changes_.database()).find(goal_id);
  if (!now || !*now) return std::unexpected(pipeline_store_failure(now ? "The goal is gone." : now.error()));
  return **now;
}

// Takes a goal out of its pause and lets advance find the step to go on with. If a run is still
// under way, advance leaves the goal to that run, whose end calls it again.
RunResult<Goal> GoalPipeline::resume(std::string_view goal_id) {
  std::lock_guard lock(mutex_);
  auto resumed =
      changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<std::optional<Goal>> {
        auto goal = find_goal(connection, goal_id);
        if (!goal || !*goal) return goal;
        // The goal has to leave paused before advance is called, because advance returns at once
        // for a paused goal. Running is only a first value; advance then sets the status that
        // fits, for example pending_review when a document still waits.
        auto moved = transition_goal(connection, goal_id, "running", (*goal)->current_stage, {"paused"});
        if (moved && *moved) events.push_back(live_events::goal_stage_changed(**moved));
        return moved;
      });
  if (!resumed) return std::unexpected(pipeline_store_failure(resumed.error()));
  // An empty result means either that the goal does not exist or that it is not paused. The second
  // lookup tells the two apart for the message.
  if (!*resumed) {
    auto goal = GoalRepository(changes_.database()).find(goal_id);
    if (goal && !*goal)
      return std::unexpected(
          pipeline_refusal("NOT_FOUND", "There is no goal " + std::string(goal_id) + ".", 404));
    return std::unexpected(pipeline_refusal("GOAL_NOT_PAUSED", "Only a paused goal can be resumed."));
  }
  if (auto advanced = advance(goal_id, false); !advanced) return std::unexpected(advanced.error());
  auto now = GoalRepository(changes_.database()).find(goal_id);
  if (!now || !*now) return std::unexpected(pipeline_store_failure(now ? "The goal is gone." : now.error()));
  return **now;
}

// Cancels in two parts. The statuses change first, under the lock, so a run that ends later finds
// its task no longer running and its goal finished, and starts nothing new. The stopping and
// waiting follow without the lock, because the end callbacks of the stopped runs need it
// themselves.
RunResult<Goal> GoalPipeline::cancel(std::string_view goal_id, bool clean_files) {
  std::optional<Goal> cancelled;
  {
    std::lock_guard lock(mutex_);
    auto changed =
        changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<std::optional<Goal>> {
          auto goal = find_goal(connection, goal_id);
          if (!goal || !*goal) return goal;
          auto moved = transition_goal(connection, goal_id, "cancelled", (*goal)->current_stage,
                                       {"pending", "decomposing", "running", "paused", "pending_review",
                                        "approved", "rejected", "failed"});
          if (!moved || !*moved) return moved;
          events.push_back(live_events::goal_stage_changed(**moved));
          auto tasks = tasks_of_goal(connection, goal_id);
          if (!tasks) return failure(tasks.error());
          for (const Task& task : *tasks) {
            // Only tasks that have not finished are cancelled. One that is approved, failed or
            // waiting for review keeps its state as a record of what became of it.
            auto stopped = transition_task(connection, task.id, "cancelled", {"pending", "running"});
            if (!stopped) return failure(stopped.error());
            if (*stopped) announce_task(events, **stopped);
          }
          return moved;
        });
    if (!changed) return std::unexpected(pipeline_store_failure(changed.error()));
    if (!*changed) {
      auto goal = GoalRepository(changes_.database()).find(goal_id);
      if (goal && !*goal)
        return std::unexpected(
            pipeline_refusal("NOT_FOUND", "There is no goal " + std::string(goal_id) + ".", 404));
      return std::unexpected(pipeline_refusal("GOAL_FINISHED", "The goal is already finished."));
    }
    cancelled = **changed;
  }
  for (const std::string& run : runner_.runs_of_goal(goal_id)) runner_.stop(run);
  if (clean_files) {
    // The worktrees go once their agents have ended, which the runner's stop bounds.
    auto until = std::chrono::steady_clock::now() + runner_.longest_stop();
    // Waits until the runner lists no run of the goal or the time is up, looking every 10
    // milliseconds. The clean-up below follows in both cases.
    while (!runner_.runs_of_goal(goal_id).empty() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    clear_goal_work(goal_id);
    // The clean-up may have stored kept branches with the goal, so the copy taken at the
    // cancellation is replaced by the current row.
    if (auto now = GoalRepository(changes_.database()).find(goal_id); now && *now) cancelled = **now;
  }
  return *cancelled;
}

// Clears the worktrees and branches of the goal's runs and stores which branches were kept. A
// failure ends it early and is not reported, so callers go on either way. It must not lock mutex_,
// since advance calls it with the lock held.
void GoalPipeline::clear_goal_work(std::string_view goal_id) {
  auto runs = changes_.database().with_connection(
      [&](Connection& connection) { return runs_of_goal(connection, goal_id); });
  if (!runs) return;
  auto kept = clear_work(runner_, *runs);
  if (!kept) return;
  (void)changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<void> {
    if (auto stored = set_goal_kept_branches(connection, goal_id, *kept); !stored) return stored;
    auto goal = find_goal(connection, goal_id);
    if (!goal) return failure(goal.error());
    // The stage has not changed; the event is sent so that listeners get the goal with its kept
    // branches.
    if (*goal) events.push_back(live_events::goal_stage_changed(**goal));
    return {};
  });
}

// Deletes a goal with its work and records. The order matters: the run rows are read first, then
// used to find unmerged work and to drop worktrees and branches, and only then deleted, because
// afterwards nothing would say where that work lies.
RunResult<void> GoalPipeline::remove(std::string_view goal_id, bool discard) {
  std::lock_guard lock(mutex_);
  auto goal = GoalRepository(changes_.database()).find(goal_id);
  if (!goal) return std::unexpected(pipeline_store_failure(goal.error()));
  if (!*goal)
    return std::unexpected(
        pipeline_refusal("NOT_FOUND", "There is no goal " + std::string(goal_id) + ".", 404));
  if (!is_one_of((*goal)->status, {"done", "cancelled", "failed", "archived"}) ||
      !runner_.runs_of_goal(goal_id).empty())
    return std::unexpected(pipeline_refusal("GOAL_ACTIVE",
                                            "Only a goal that is done, cancelled, failed or archived can be "
                                            "deleted; cancel it first."));
  auto runs = changes_.database().with_connection(
      [&](Connection& connection) { return runs_of_goal(connection, goal_id); });
  if (!runs) return std::unexpected(pipeline_store_failure(runs.error()));
  // Without discard the deletion stops as soon as a branch holds work that is merged nowhere,
  // before anything has been removed.
  if (!discard) {
    auto unmerged = unmerged_work(*runs, (*goal)->kept_branches);
    if (!unmerged) return std::unexpected(unmerged.error());
    if (!unmerged->empty()) {
      std::string named;
      // Two branches, the first with open edits, read "one (with uncommitted changes), two" in the
      // refusal.
      for (const UnmergedWork& work : *unmerged)
        named += (named.empty() ? "" : ", ") + work.branch +
                 (work.uncommitted ? " (with uncommitted changes)" : "");
      return std::unexpected(
          pipeline_refusal("UNMERGED_WORK", "The goal's work is not merged anywhere: " + named +
                                                ". Delete it with discard to drop that work."));
    }
  }
  discard_work(runner_, *runs, (*goal)->kept_branches);
  std::error_code error;
  fs::remove_all(data_folder_ / "scratch" / std::string(goal_id), error);

  auto removed = changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<bool> {
    // The transcripts go first because their subquery finds them through agent_runs and tasks;
    // with the runs gone it would miss them.
    for (std::string_view sql :
         {"DELETE FROM transcript_messages WHERE run_id IN (SELECT id FROM agent_runs WHERE goal_id = ?1"
          " OR task_id IN (SELECT id FROM tasks WHERE goal_id = ?1))",
          "DELETE FROM sandboxes WHERE goal_id = ?1", "DELETE FROM agent_runs WHERE goal_id = ?1"}) {
      auto statement = connection.prepare(sql);
      if (!statement) return failure(statement.error());
      if (auto done = statement->bind(goal_id).run(); !done) return failure(done.error());
    }
    // Only while it is still finished: a status changed meanwhile keeps the goal.
    auto statement = connection.prepare(
        "DELETE FROM goals WHERE id = ?1 AND status IN ('done', 'cancelled', 'failed', 'archived') RETURNING "
        "id");
    if (!statement) return failure(statement.error());
    // RETURNING yields a row only when the goal was deleted, so no row means that it is gone or
    // its status no longer allows it. That is returned as a failure, not as an empty success.
    auto deleted = statement->bind(goal_id).step();
    if (!deleted) return failure(deleted.error());
    if (!*deleted) return failure("The goal changed while it was being deleted.");
    // The second step runs the statement to its end, since the first stopped at the returned row.
    if (auto finished = statement->step(); !finished) return failure(finished.error());
    events.push_back({{"type", "goal:deleted"}, {"goalId", goal_id}});
    return true;
  });
  if (!removed) return std::unexpected(pipeline_store_failure(removed.error()));
  return {};
}

// Approves a document and moves the goal on. The status, the audit entry and the event belong to
// one apply, so a decision is not announced without its record.
RunResult<Spec> GoalPipeline::approve(std::string_view spec_id) {
  std::lock_guard lock(mutex_);
  auto approved =
      changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<std::optional<Spec>> {
        auto spec = find_spec(connection, spec_id);
        // Approving twice succeeds without a second audit entry or event. advance still runs
        // afterwards, so a repeated approval can also set a goal going again whose next step did
        // not start.
        if (!spec || !*spec || (*spec)->status == "approved") return spec;
        auto moved = transition_spec(connection, spec_id, "approved", {"pending_review"});
        if (!moved || !*moved) return moved;
        if (auto audited = audit_spec_decision(connection, **moved, ""); !audited)
          return failure(audited.error());
        events.push_back(live_events::spec_status_changed(**moved));
        return moved;
      });
  if (!approved) return std::unexpected(pipeline_store_failure(approved.error()));
  // Empty covers an unknown spec and one in the wrong state; the spec is read again to name the
  // actual status in the refusal.
  if (!*approved) {
    auto spec = SpecRepository(changes_.database()).find(spec_id);
    if (spec && !*spec)
      return std::unexpected(
          pipeline_refusal("NOT_FOUND", "There is no spec " + std::string(spec_id) + ".", 404));
    std::string status = spec && *spec ? (*spec)->status : "unknown";
    return std::unexpected(pipeline_refusal(
        "SPEC_NOT_READY", "Only a spec waiting for review can be approved; this one is " + status + "."));
  }
  // The approval is stored by now. An error from here means that the next step could not be taken,
  // not that the document went unapproved.
  if (auto advanced = advance((*approved)->goal_id, false); !advanced)
    return std::unexpected(advanced.error());
  return **approved;
}

// Rejects a document and keeps the comment with it. Because advance is called without rewrite, the
// document is not written again at once: the goal waits in pending_review until start asks for it.
RunResult<Spec> GoalPipeline::reject(std::string_view spec_id, const std::string& comment) {
  std::lock_guard lock(mutex_);
  auto rejected =
      changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<std::optional<Spec>> {
        auto moved = transition_spec(connection, spec_id, "rejected", {"pending_review"}, comment);
        if (!moved || !*moved) return moved;
        if (auto audited = audit_spec_decision(connection, **moved, comment); !audited)
          return failure(audited.error());
        events.push_back(live_events::spec_status_changed(**moved));
        return moved;
      });
  if (!rejected) return std::unexpected(pipeline_store_failure(rejected.error()));
  if (!*rejected) {
    auto spec = SpecRepository(changes_.database()).find(spec_id);
    if (spec && !*spec)
      return std::unexpected(
          pipeline_refusal("NOT_FOUND", "There is no spec " + std::string(spec_id) + ".", 404));
    return std::unexpected(
        pipeline_refusal("SPEC_NOT_READY", "Only a spec waiting for review can be rejected."));
  }
  if (auto advanced = advance((*rejected)->goal_id, false); !advanced)
    return std::unexpected(advanced.error());
  return **rejected;
}

// Sends an approved document back to be written again with the comment. It becomes a draft, and a
// draft is what advance gives to an agent, so the new run starts from here without start being
// called.
RunResult<Spec> GoalPipeline::revise(std::string_view spec_id, const std::string& comment) {
  std::lock_guard lock(mutex_);
  auto spec = SpecRepository(changes_.database()).find(spec_id);
  if (!spec) return std::unexpected(pipeline_store_failure(spec.error()));
  if (!*spec)
    return std::unexpected(
        pipeline_refusal("NOT_FOUND", "There is no spec " + std::string(spec_id) + ".", 404));
  auto goal = GoalRepository(changes_.database()).find((*spec)->goal_id);
  if (!goal || !*goal)
    return std::unexpected(
        pipeline_store_failure(goal ? "The goal this document belongs to is gone." : goal.error()));
  if (is_one_of((*goal)->status, finished_goal) || (*goal)->status == "paused")
    return std::unexpected(pipeline_refusal(
        "GOAL_FINISHED", "The goal is " + (*goal)->status + "; its specs stay as they are."));
  // With a run under way advance would do nothing, and the document would lie as a draft that no
  // agent is writing.
  if (!runner_.runs_of_goal((*goal)->id).empty())
    return std::unexpected(pipeline_refusal("GOAL_RUNNING", "An agent is still working on this goal."));
  auto revised =
      changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<std::optional<Spec>> {
        auto moved = transition_spec(connection, spec_id, "draft", {"approved"}, comment);
        if (moved && *moved) events.push_back(live_events::spec_status_changed(**moved));
        return moved;
      });
  if (!revised) return std::unexpected(pipeline_store_failure(revised.error()));
  if (!*revised)
    return std::unexpected(pipeline_refusal("SPEC_NOT_APPROVED", "Only an approved spec can be revised."));
  if (auto advanced = advance((*goal)->id, false); !advanced) return std::unexpected(advanced.error());
  return **revised;
}

// Gives a failed or finished task to another agent and runs it at once. The agent's name is
// checked before anything is written, and the new agent, the audit entry and the move to running
// share one apply.
RunResult<Task> GoalPipeline::reassign(std::string_view task_id, const std::string& adapter) {
  std::lock_guard lock(mutex_);
  auto task = TaskRepository(changes_.database()).find(task_id);
  if (!task) return std::unexpected(pipeline_store_failure(task.error()));
  if (!*task)
    return std::unexpected(
        pipeline_refusal("NOT_FOUND", "There is no task " + std::string(task_id) + ".", 404));
  auto agents = CustomAgentRepository(changes_.database()).list();
  if (!agents) return std::unexpected(pipeline_store_failure(agents.error()));
  if (!is_known_adapter(adapter, *agents))
    return std::unexpected(
        pipeline_refusal("UNKNOWN_ADAPTER", "There is no enabled agent \"" + adapter + "\".", 400));
  if (!is_one_of((*task)->status, rerunnable_task))
    return std::unexpected(pipeline_refusal(
        "TASK_ACTIVE",
        "The task is " + (*task)->status + "; only a failed or finished task can be reassigned."));
  auto moved = changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<std::optional<Task>> {
    // The status is checked again in the statement, because the task was read before this apply
    // and may have changed since. json_each unpacks the list of states from its single parameter
    // into rows.
    auto statement = connection.prepare(
        "UPDATE tasks SET assigned_adapter = ?2 WHERE id = ?1 AND status IN (SELECT value FROM "
        "json_each(?3))");
    if (!statement) return failure(statement.error());
    if (auto done = statement->bind(task_id, adapter, state_list(rerunnable_task)).run(); !done)
      return failure(done.error());
    // No changed row means that the task has left those states in the meantime. The empty result
    // becomes the TASK_ACTIVE refusal below, and nothing is audited.
    if (connection.changes() == 0) return std::nullopt;
    // This is the task as read before the update, so it still holds the old agent for the audit
    // text, as in "title: agent-a → agent-b".
    const Task& before = **task;
    auto audited = append_audit_event(
        connection, {"task_reassigned", "user", adapter, "task", before.id,
                     before.title + ": " + before.assigned_adapter + " → " + adapter,
                     nlohmann::json{{"from", before.assigned_adapter}, {"to", adapter}}.dump()});
    if (!audited) return failure(audited.error());
    auto running = transition_task(connection, task_id, "running", rerunnable_task);
    if (running && *running) announce_task(events, **running);
    return running;
  });
  if (!moved) return std::unexpected(pipeline_store_failure(moved.error()));
  if (!*moved)
    return std::unexpected(
        pipeline_refusal("TASK_ACTIVE", "The task changed meanwhile; it was not reassigned."));
  if (auto started = start_task_run(**moved); !started) return std::unexpected(started.error());
  return **moved;
}

// Lets a goal react to a task that was changed elsewhere. It takes the lock itself, so it must be
// called without it; a task that belongs to no goal has no pipeline to move.
void GoalPipeline::task_changed(const Task& task) {
  if (!task.goal_id) return;
  std::lock_guard lock(mutex_);
  (void)advance(*task.goal_id, false);
}

// Puts a task up for review after work done in a conversation instead of a pipeline run. The scan
// of the change is made before the lock is taken; without a diff the task moves on with no new
// report.
RunResult<Task> GoalPipeline::conversation_completed(std::string_view task_id, std::string_view run_id) {
  std::optional<std::string> report;
  if (auto diff = runner_.diff(run_id)) report = verify_report(*diff).dump();
  std::optional<Task> moved_task;
  {
    std::lock_guard lock(mutex_);
    auto applied = changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<void> {
      // A task already waiting for review is accepted, so a further round of conversation can
      // refresh its report. A running one is not, since its own run will move it when it ends.
      auto moved = transition_task(connection, task_id, "awaiting_review",
                                   {"pending", "failed", "rejected", "verify_failed", "awaiting_review"});
      if (!moved) return failure(moved.error());
      if (!*moved) return {};
      if (report) {
        auto kept = keep_verify_report(connection, task_id, *report, false);
        if (!kept) return failure(kept.error());
        (*moved)->verify_json = *kept;
      }
      announce_task(events, **moved);
      moved_task = **moved;
      return {};
    });
    if (!applied) return std::unexpected(pipeline_store_failure(applied.error()));
  }
  // Still empty when the task does not exist or is in a state not listed above.
  if (!moved_task)
    return std::unexpected(pipeline_refusal("TASK_STATUS", "The task cannot move on to its review now."));
  // The block above has released the lock by now, which task_changed needs to take.
  task_changed(*moved_task);
  return *moved_task;
}

// Takes the goal's next step, judged from the stored rows alone, so calling it again is harmless
// when there is nothing to do. The checks run in pipeline order and the first that applies ends
// the call: write a spec, report a failed one, wait for spec review, create the task, wait for or
// judge the tasks, run the check, and merge. At most one run is started. rewrite lets failed or
// rejected documents and a failed check be done over.
RunResult<void> GoalPipeline::advance(std::string_view goal_id, bool rewrite) {
  Database& database = changes_.database();
  auto found = GoalRepository(database).find(goal_id);
  if (!found) return std::unexpected(pipeline_store_failure(found.error()));
  if (!*found) return {};
  const Goal goal = **found;
  if (goal.status == "paused" || is_one_of(goal.status, finished_goal)) return {};
  // One run at a time for each goal. The end callbacks depend on this too: the run that just ended
  // has to be off the runner's list by then, or the goal would stop here.
  if (!runner_.runs_of_goal(goal_id).empty()) return {};

  auto specs = SpecRepository(database).of_goal(goal_id);
  if (!specs) return std::unexpected(pipeline_store_failure(specs.error()));

  // The specs, one role after the other.
  for (std::string_view role : spec_roles) {
    auto spec = std::ranges::find(*specs, role, &Spec::agent_role);
    // The next roles would fail the same way (and, with a paid agent, cost the same).
    if (spec != specs->end() && spec->status == "failed" && !rewrite) break;
    std::optional<Spec> to_write;
    // The document and the goal change in one apply, so the goal reads decomposing, with this role
    // as its stage, from the moment the document is due to be written.
    auto prepared = changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<void> {
      if (spec == specs->end()) {
        auto created = insert_spec(connection, goal_id, role, spec_title(role));
        if (!created) return failure(created.error());
        events.push_back(live_events::spec_status_changed(*created));
        to_write = std::move(*created);
      } else if (spec->status == "draft") {
        // A draft with no run under way still needs its agent; revise leaves one like this.
        to_write = *spec;
      } else if (rewrite && (spec->status == "failed" || spec->status == "rejected")) {
        auto moved = transition_spec(connection, spec->id, "draft", {"failed", "rejected"});
        if (!moved) return failure(moved.error());
        // The document has left those states since it was read, so it is not taken for writing and
        // the loop goes on to the next role.
        if (!*moved) return {};
        events.push_back(live_events::spec_status_changed(**moved));
        to_write = std::move(**moved);
      }
      // An approved document, or one that waits for review, needs no agent. The loop goes on, so
      // the documents of later roles are written before the first is approved.
      if (!to_write) return {};
      return move_goal(connection, events, goal, "decomposing", std::string(role));
    });
    if (!prepared) return std::unexpected(pipeline_store_failure(prepared.error()));
    // The remaining roles follow when this run ends and advance is called again.
    if (to_write) return start_spec_run(goal, *to_write);
  }
  auto unapproved = [&](std::initializer_list<std::string_view> states) {
    return std::ranges::find_if(*specs, [&](const Spec& spec) { return is_one_of(spec.status, states); });
  };
  // A failure outranks a waiting review: with one spec in pending_review and the next one failed,
  // the goal reads failed, at the stage of the failed role.
  if (auto failed = unapproved({"failed"}); failed != specs->end()) {
    auto moved = changes_.apply([&](Connection& connection, LiveEvents& events) {
      return move_goal(connection, events, goal, "failed", failed->agent_role);
    });
    if (!moved) return std::unexpected(pipeline_store_failure(moved.error()));
    return {};
  }
  // A rejected document counts as waiting too, because a person has to decide whether it is
  // written again.
  if (unapproved({"pending_review", "rejected"}) != specs->end()) {
    auto moved = changes_.apply([&](Connection& connection, LiveEvents& events) {
      return move_goal(connection, events, goal, "pending_review", "spec_review");
    });
    if (!moved) return std::unexpected(pipeline_store_failure(moved.error()));
    return {};
  }

  // Every spec approved: the implementation task.
  auto tasks =
      database.with_connection([&](Connection& connection) { return tasks_of_goal(connection, goal_id); });
  if (!tasks) return std::unexpected(pipeline_store_failure(tasks.error()));
  // The task is created once. On later passes the list is no longer empty, and the checks below
  // judge the existing task instead.
  if (tasks->empty()) {
    StageChoice stage = stage_for(database, runner_, goal, "implement");
    std::optional<Task> created;
    auto stored = changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<void> {
      NewTask task{std::string(goal_id),
                   "Implement: " + goal.title,
                   goal.description,
                   "implement",
                   stage.agent,
                   std::nullopt,
                   "block"};
      auto made = insert_task(connection, task, std::nullopt);
      if (!made) return failure(made.error());
      // The task is inserted and set running in the same apply, since start_task_run expects a
      // running task and can fail only one in that state.
      auto running = transition_task(connection, made->id, "running", {"pending"});
      if (!running) return failure(running.error());
      if (!*running) return failure("The new task was not found");
      created = std::move(**running);
      announce_task(events, *created);
      return move_goal(connection, events, goal, "running", "implement");
    });
    if (!stored) return std::unexpected(pipeline_store_failure(stored.error()));
    return start_task_run(*created);
  }
  // A task that is still to be done holds the goal where it is; its own end or change calls
  // advance again.
  if (std::ranges::any_of(
          *tasks, [](const Task& task) { return task.status == "pending" || task.status == "running"; }))
    return {};
  // Checked before the approvals, so one failed task makes the goal read failed even while others
  // wait for review.
  if (std::ranges::any_of(*tasks, [](const Task& task) {
        return task.status == "failed" || task.status == "verify_failed";
      })) {
    auto moved = changes_.apply([&](Connection& connection, LiveEvents& events) {
      return move_goal(connection, events, goal, "failed", "implement");
    });
    if (!moved) return std::unexpected(pipeline_store_failure(moved.error()));
    return {};
  }
  bool all_approved = std::ranges::all_of(
      *tasks, [](const Task& task) { return task.status == "approved" || task.status == "done"; });
  // What is left here are tasks that wait for review, were rejected or were cancelled. None of
  // them lets the goal go on to its check.
  if (!all_approved) {
    auto moved = changes_.apply([&](Connection& connection, LiveEvents& events) {
      return move_goal(connection, events, goal, "pending_review", "review");
    });
    if (!moved) return std::unexpected(pipeline_store_failure(moved.error()));
    return {};
  }

  // Every task approved: the verify agent checks the approved work once.
  auto checked = database.with_connection([&](Connection& connection)
                                              -> Result<std::pair<std::optional<RunnerRun>,
                                                                  std::optional<std::string>>> {
    auto verify = find_runner_run(connection, verify_run_id(goal_id));
    if (!verify) return failure(verify.error());
    // Finds the newest completed implementation run that has a worktree, which is where the
    // approved work lies. The rowid decides between runs with the same start time.
    auto statement = connection.prepare(
        "SELECT agent_runs.id FROM agent_runs JOIN tasks ON tasks.id = agent_runs.task_id"
        " WHERE tasks.goal_id = ?1 AND tasks.pipeline_role = 'implement' AND agent_runs.worktree IS NOT NULL"
        " AND agent_runs.status = 'completed' ORDER BY agent_runs.started_at DESC, agent_runs.rowid DESC "
        "LIMIT 1");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(goal_id).step();
    if (!row) return failure(row.error());
    std::optional<std::string> work;
    if (*row) work = statement->text(0);
    return std::pair{std::move(*verify), std::move(work)};
  });
  if (!checked) return std::unexpected(pipeline_store_failure(checked.error()));
  const auto& [verify, work] = *checked;
  if (verify && verify->status == "completed") {
    // An isolated workspace lands when the user applies it; any other goal's work lands now.
    // What it leaves behind is cleared before the goal reads done.
    if (!goal.sandbox_id) {
      // The merge has three outcomes: an error could not be recorded and goes to the caller, false
      // means that land has recorded the failure with the goal, and only true lets the goal go on
      // to done.
      auto landed = land(goal, *tasks);
      if (!landed) return std::unexpected(landed.error());
      if (!*landed) return {};
      clear_goal_work(goal_id);
    }
    auto moved = changes_.apply([&](Connection& connection, LiveEvents& events) {
      return move_goal(connection, events, goal, "done", std::nullopt);
    });
    if (!moved) return std::unexpected(pipeline_store_failure(moved.error()));
    return {};
  }
  // A failed check stops the goal. With rewrite the code goes on below and starts the check again
  // under the same run id.
  if (verify && verify->status == "failed" && !rewrite) {
    auto moved = changes_.apply([&](Connection& connection, LiveEvents& events) {
      return move_goal(connection, events, goal, "failed", "verify");
    });
    if (!moved) return std::unexpected(pipeline_store_failure(moved.error()));
    return {};
  }
  // The check takes place in the worktree of an earlier run, so without such a run there is
  // nothing to look at.
  if (!work)
    return std::unexpected(pipeline_refusal("NO_WORK", "No finished implementation run is left to check."));
  // The goal shows the verify stage before the run starts, so its end callback finds that stage
  // already stored.
  auto moved = changes_.apply([&](Connection& connection, LiveEvents& events) {
    return move_goal(connection, events, goal, "running", "verify");
  });
  if (!moved) return std::unexpected(pipeline_store_failure(moved.error()));
  return start_verify_run(goal, *work);
}

// Starts the agent that writes one document. The run carries the document's own id, its output is
// added to the document as it arrives, and its end goes to spec_run_ended.
RunResult<void> GoalPipeline::start_spec_run(const Goal& goal, const Spec& spec) {
  auto folder = folder_for(goal, goal.id);
  // A document whose run could not start must not stay a draft, since it would look as if it were
  // being written. The original refusal is returned whether or not this could be stored.
  auto fail_spec = [&](const RunRefusal& why) -> RunResult<void> {
    (void)changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<void> {
      auto moved = transition_spec(connection, spec.id, "failed", {"draft"});
      if (moved && *moved) events.push_back(live_events::spec_status_changed(**moved));
      return move_goal(connection, events, goal, "failed", spec.agent_role);
    });
    return std::unexpected(why);
  };
  if (!folder) return fail_spec(folder.error());
  StageChoice stage = stage_for(changes_.database(), runner_, goal, spec.agent_role);
  RunRequest request;
  request.run_id = spec.id;
  request.adapter = stage.agent;
  request.role = spec.agent_role;
  request.prompt = spec_prompt(goal, spec);
  request.model = stage.model;
  request.folder = std::move(*folder);
  // The agent reads the project to write about it and has no reason to change files; the document
  // comes from its output.
  request.folder.read_only = true;
  request.owner = {"spec", spec.id, goal.id, std::nullopt};
  if (auto images = GoalRepository(changes_.database()).images(goal.id); images) {
    for (GoalImage& image : *images)
      request.images.push_back({std::move(image.media_type), std::move(image.bytes)});
  }
  // The callbacks are called after this method has returned, so they keep a copy of the id instead
  // of a reference to the spec.
  std::string spec_id = spec.id;
  request.store_output = [spec_id](Connection& connection, std::string_view output) {
    return append_spec_content(connection, spec_id, output);
  };
  request.on_end = [this, spec_id](const RunEnd& end) { spec_run_ended(spec_id, end); };
  auto started = runner_.start(std::move(request));
  if (!started) return fail_spec(started.error());
  return {};
}

// Settles the document when its agent ends. The lock is held through both the change and the call
// of advance, so no user action can slip in between.
void GoalPipeline::spec_run_ended(const std::string& spec_id, const RunEnd& end) {
  std::lock_guard lock(mutex_);
  std::optional<std::string> goal_id;
  (void)changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<void> {
    // A failed run's output is no document; a tool that reports its final answer wrote that one.
    if (!end.succeeded || end.result) {
      // There are three cases: a failed run empties the document, a success with a final answer
      // replaces it with that answer, and a success without one keeps the output that was added
      // along the way.
      if (auto kept = set_spec_content(connection, spec_id, end.succeeded ? *end.result : ""); !kept)
        return kept;
    }
    // A document that is no longer a draft was changed by someone else. It stays as it is, goal_id
    // stays empty, and the goal is not advanced from here.
    auto moved = transition_spec(connection, spec_id, end.succeeded ? "pending_review" : "failed", {"draft"});
    if (!moved) return failure(moved.error());
    if (*moved) {
      events.push_back(live_events::spec_status_changed(**moved));
      goal_id = (*moved)->goal_id;
    }
    return {};
  });
  if (goal_id) (void)advance(*goal_id, false);
}

// Starts the agent for a task that its caller has already set to running. It gathers the goal and
// its documents, chooses the worktree and branch, and adds what a reviewer last objected to. A
// task without a goal runs on its own title and description.
RunResult<void> GoalPipeline::start_task_run(const Task& task) {
  std::optional<Goal> goal;
  std::vector<Spec> specs;
  if (task.goal_id) {
    auto found = GoalRepository(changes_.database()).find(*task.goal_id);
    if (found && *found) goal = **found;
    auto written = SpecRepository(changes_.database()).of_goal(*task.goal_id);
    if (written) specs = std::move(*written);
  }
  // Takes back the running status that the caller has set, because no run exists whose end would
  // do it.
  auto fail_task = [&](const RunRefusal& why) -> RunResult<void> {
    (void)changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<void> {
      auto moved = transition_task(connection, task.id, "failed", {"running"});
      if (moved && *moved) announce_task(events, **moved);
      if (goal) return move_goal(connection, events, *goal, "failed", task.pipeline_role);
      return {};
    });
    return std::unexpected(why);
  };
  auto folder = folder_for(goal, goal ? goal->id : task.id);
  if (!folder) return fail_task(folder.error());
  // The task's runs go on in one worktree, on one branch.
  auto earlier = changes_.database().with_connection(
      [&](Connection& connection) { return runs_of_task(connection, task.id); });
  if (!earlier) return fail_task(pipeline_store_failure(earlier.error()));
  // A local worktree counts only while its folder still exists. One on a remote host cannot be
  // checked from here and is taken as it is recorded.
  auto shared = std::ranges::find_if(*earlier, [](const RunnerRun& run) {
    return run.worktree && (run.remote_host_id || fs::is_directory(*run.worktree));
  });
  if (shared != earlier->end()) {
    folder->worktree_of_run = shared->id;
    folder->continues_work = true;
  } else if (goal && !folder->remote_host_id) {
    // Only a goal's task in a local repository with no worktree left comes here. The first run
    // gets this name as its new branch. If the worktree was cleared but the branch kept, the name
    // is used as the base instead, because a branch that exists cannot be created again.
    std::string branch = task_branch(*goal, task);
    auto taken = GitFolder(folder->repository).has_branch(branch);
    // A branch kept from the task's earlier work: the new run builds on it.
    if (taken && *taken)
      folder->base_branch = branch;
    else
      folder->branch = branch;
  }
  RunRequest request;
  request.adapter = task.assigned_adapter;
  request.role = task.pipeline_role;
  request.edits = true;
  request.prompt = task_prompt(goal, task, specs);
  auto review = changes_.database().with_connection(
      [&](Connection& connection) { return find_task_review(connection, task.id); });
  // This is how the comment reaches the agent after send_back. A review without a comment adds
  // nothing.
  if (review && review->rejection_comment)
    request.prompt +=
        "\nA reviewer rejected the last attempt with this comment:\n" + *review->rejection_comment + "\n";
  request.stop_message = "Stopped by user";
  if (goal) request.model = stage_for(changes_.database(), runner_, *goal, task.pipeline_role).model;
  request.folder = std::move(*folder);
  request.owner = {"task", task.id, task.goal_id, task.id};
  // The task is the work of the agent that runs it, the demo agent's where it stands in.
  request.store_start = [task_id = task.id, asked = task.assigned_adapter](
                            Connection& connection, std::string_view adapter) -> Result<void> {
    if (adapter == asked) return {};
    auto statement = connection.prepare("UPDATE tasks SET assigned_adapter = ?2 WHERE id = ?1");
    if (!statement) return failure(statement.error());
    return statement->bind(task_id, adapter).run();
  };
  if (goal) {
    if (auto images = GoalRepository(changes_.database()).images(goal->id); images) {
      for (GoalImage& image : *images)
        request.images.push_back({std::move(image.media_type), std::move(image.bytes)});
    }
  }
  std::string task_id = task.id;
  // The end of the agent's text, for an agent that reports no last message of its own: its last
  // line goes into the commit's message.
  auto tail = std::make_shared<std::string>();
  // Collects the output for the commit message. The text is shared because this callback and
  // prepare_end both use it after the method has returned.
  request.store_output = [tail](Connection&, std::string_view output) -> Result<void> {
    constexpr std::size_t kept = 64 * 1024;
    tail->append(output);
    // Trimming waits until twice the kept size is passed, so most pieces are just appended. At
    // 131073 bytes the first 65537 are cut and the last 65536 stay.
    if (tail->size() > 2 * kept) tail->erase(0, tail->size() - kept);
    return {};
  };
  request.prepare_end = [this, tail, title = task.title](RunEnd& end, const RunTokens&) {
    // The commit is tried for a failed run too, so its partial work is on the branch for the next
    // attempt. If a successful run cannot be committed it is turned into a failure, since review
    // and merge work on commits; a run that had already failed keeps its own message.
    auto committed = commit_run_work(runner_, end.run_id, task_commit_message(title, end, *tail));
    if (!committed && end.succeeded) {
      end.succeeded = false;
      end.message = "The agent's work could not be committed: " + committed.error().message;
    }
  };
  request.on_end = [this, task_id](const RunEnd& end) { task_run_ended(task_id, end); };
  auto started = runner_.start(std::move(request));
  if (!started) return fail_task(started.error());
  return {};
}

// Gives a rejected task back to its agent. The task and its goal change together, then the run
// starts, and start_task_run adds the reviewer's comment to the prompt. Any other status is
// refused, so a second call for the same rejection starts no second run.
RunResult<Task> GoalPipeline::send_back(std::string_view task_id) {
  std::lock_guard lock(mutex_);
  std::optional<Task> moved;
  auto stored = changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<void> {
    auto running = transition_task(connection, task_id, "running", {"rejected"});
    if (!running) return failure(running.error());
    if (!*running) return {};
    moved = std::move(**running);
    announce_task(events, *moved);
    // A task of its own has no goal to move, but it still goes back to its agent.
    if (!moved->goal_id) return {};
    auto goal = find_goal(connection, *moved->goal_id);
    if (!goal) return failure(goal.error());
    if (*goal) return move_goal(connection, events, **goal, "running", "implement");
    return {};
  });
  if (!stored) return std::unexpected(pipeline_store_failure(stored.error()));
  if (!moved)
    return std::unexpected(pipeline_refusal("TASK_STATUS", "Only a rejected task can go back to its agent."));
  if (auto started = start_task_run(*moved); !started) return std::unexpected(started.error());
  return *moved;
}

// Merges the goal's approved work and stores the outcome. True means that the goal may be
// finished. False means that the merge was refused and the goal now carries the reason, so start
// can try again once it is dealt with. An error is returned only when the folder, the runs or the
// store fail.
RunResult<bool> GoalPipeline::land(const Goal& goal, const std::vector<Task>& tasks) {
  auto folder = folder_for(goal, goal.id);
  if (!folder) return std::unexpected(folder.error());
  // Work on a remote host stays on its branches there.
  if (folder->remote_host_id) return true;
  auto runs = changes_.database().with_connection(
      [&](Connection& connection) { return runs_of_goal(connection, goal.id); });
  if (!runs) return std::unexpected(pipeline_store_failure(runs.error()));
  auto target = landing_branch(folder->repository, goal.target_branch);
  // Starts out holding the reason why no target was found. With a target the empty refusal is only
  // a placeholder that the next line replaces.
  RunResult<Landed> landed = std::unexpected(target ? RunRefusal{} : target.error());
  if (target) landed = land_approved_work(folder->repository, *target, goal, tasks, *runs);
  auto stored = changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<void> {
    // A refused merge is an outcome to be stored, not a failure of this change, so the reason is
    // kept and the goal moved in the normal way.
    if (!landed) {
      if (auto kept = set_goal_landing(connection, goal.id, std::nullopt, landed.error().message); !kept)
        return kept;
      return move_goal(connection, events, goal, "failed", "merge");
    }
    // The landing and the error message are given together, so a successful merge also clears the
    // reason left by an earlier refusal.
    if (auto kept = set_goal_landing(connection, goal.id, *landed, std::nullopt); !kept) return kept;
    for (const Task& task : tasks) {
      // Tasks that already read done are passed over, so they are not announced a second time.
      if (task.status != "approved") continue;
      auto done = transition_task(connection, task.id, "done", {"approved"});
      if (!done) return failure(done.error());
      if (*done) announce_task(events, **done);
    }
    return append_audit_event(
        connection, {"goal_merged", "system", std::nullopt, "goal", goal.id,
                     goal.title + ": merged into " + landed->branch + " at " + landed->commit,
                     nlohmann::json{{"branch", landed->branch}, {"commit", landed->commit}}.dump()});
  });
  if (!stored) return std::unexpected(pipeline_store_failure(stored.error()));
  return landed.has_value();
}

// Settles a task when its run ends: the change is scanned first, then the report, the status and
// the goal are stored in one apply, and advance follows under the same lock.
void GoalPipeline::task_run_ended(const std::string& task_id, const RunEnd& end) {
  std::lock_guard lock(mutex_);
  std::optional<std::string> goal_id;
  // The scan of the change is kept with the task before the task moves on to its review, with
  // how many files the run changed and what its tool said went wrong: a run that changed nothing,
  // or whose tool could not do all it meant to, does not read as a plain success.
  std::optional<std::string> report;
  std::int64_t changed_lines = 0;
  if (end.succeeded) {
    if (auto diff = runner_.diff(end.run_id)) {
      nlohmann::json scanned = verify_report(*diff);
      scanned["changedFiles"] = diff->files.size();
      scanned["agentWarnings"] = end.warnings;
      report = scanned.dump();
      // Added and removed lines both count, so 10 added and 4 removed make 14.
      for (const ChangedFile& file : diff->files) changed_lines += file.lines_added + file.lines_removed;
    }
  }
  (void)changes_.apply([&](Connection& connection, LiveEvents& events) -> Result<void> {
    if (report) {
      if (auto kept = keep_verify_report(connection, task_id, *report, true); !kept)
        return failure(kept.error());
    }
    auto moved =
        transition_task(connection, task_id, end.succeeded ? "awaiting_review" : "failed", {"running"});
    // Only a running task is moved. For one that was cancelled meanwhile the result is empty,
    // goal_id stays unset, and neither the goal nor the size check below is touched.
    if (!moved) return failure(moved.error());
    if (*moved) {
      announce_task(events, **moved);
      goal_id = (*moved)->goal_id;
    }
    // A change of exactly largest_change lines is still within bounds; one more line has it
    // weighed. The weighing is tied to a project, so a goal without one is left out.
    if (*moved && goal_id && changed_lines > largest_change) {
      auto project = project_of_goal(connection, *goal_id);
      if (!project) return failure(project.error());
      if (*project) {
        WeighedRun run{end.run_id, (*moved)->assigned_adapter, task_id, **project};
        if (auto weighed = weigh_change_size(connection, run, changed_lines); !weighed) return weighed;
      }
    }
    // On success the goal reaches its review together with the task. After a failure the goal is
    // left to advance, which finds the failed task and records it.
    if (goal_id && end.succeeded) {
      auto goal = find_goal(connection, *goal_id);
      if (!goal) return failure(goal.error());
      if (*goal) return move_goal(connection, events, **goal, "pending_review", "review");
    }
    return {};
  });
  if (goal_id) (void)advance(*goal_id, false);
}

// Starts the final check in the worktree of the implementation run given by checked_run, so the
// agent sees the very files that were approved. No folder or branch of its own is prepared for it.
RunResult<void> GoalPipeline::start_verify_run(const Goal& goal, const std::string& checked_run) {
  StageChoice stage = stage_for(changes_.database(), runner_, goal, "verify");
  RunRequest request;
  request.run_id = verify_run_id(goal.id);
  request.adapter = stage.agent;
  request.role = "verify";
  request.prompt = verify_prompt(goal);
  request.model = stage.model;
  request.folder.worktree_of_run = checked_run;
  request.owner = {"goal", goal.id, goal.id, std::nullopt};
  std::string goal_id = goal.id;
  request.on_end = [this, goal_id](const RunEnd& end) { verify_run_ended(goal_id, end); };
  auto started = runner_.start(std::move(request));
  if (!started) {
    (void)changes_.apply([&](Connection& connection, LiveEvents& events) {
      return move_goal(connection, events, goal, "failed", "verify");
    });
    return std::unexpected(started.error());
  }
  return {};
}

// The result itself is not used: advance looks the run up by its fixed id and judges its stored
// status. The runner therefore has to store the end before it makes this call.
void GoalPipeline::verify_run_ended(const std::string& goal_id, const RunEnd&) {
  std::lock_guard lock(mutex_);
  (void)advance(goal_id, false);
}

}  // namespace kestrune::sidecar
