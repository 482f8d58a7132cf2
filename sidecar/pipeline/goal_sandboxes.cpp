/*
 * Lists, applies and discards the work that a goal's agent runs left in their worktrees, addressed
 * by sandbox id. Each request first resolves the id to one snapshot of the stored status, the
 * linked goal and its runs, and refuses on that snapshot before it touches files. Applying and
 * discarding then do their work on worktrees and branches, and only after it succeeds write the
 * new status and an audit event in one transaction. The goal is read again inside that transaction
 * and broadcast once it has been stored, so listeners hear of nothing that was rolled back.
 */
#include "sidecar/pipeline/goal_sandboxes.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "sidecar/events/live_events.h"
#include "sidecar/pipeline/branch_landing.h"
#include "sidecar/pipeline/goal_work.h"
#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/audit_repository.h"
#include "sidecar/store/goal_repository.h"
#include "sidecar/store/project_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/task_repository.h"

namespace kestrune::sidecar {

namespace {

// The default 409 suits a request that the current state forbids; not-found and store failures
// pass 404 and 500 themselves.
RunRefusal sandbox_refusal(std::string code, std::string message, int status = 409) {
  return {status, std::move(code), std::move(message)};
}

RunRefusal sandbox_store_failure(const std::string& error) {
  return sandbox_refusal("STORE_FAILED", error, 500);
}

}  // namespace

struct GoalSandboxes::Owner {
  std::string sandbox_status;
  std::optional<Goal> goal;  // none once the workspace was discarded or its goal deleted
  std::vector<RunnerRun> runs;
};

// Keeps three outcomes apart: a store error becomes 500, an empty optional means no such sandbox
// and becomes 404, and an Owner without a goal is a sandbox that exists but that no goal points
// to.
RunResult<GoalSandboxes::Owner> GoalSandboxes::owner_of(std::string_view sandbox_id) {
  // A malformed id gets the same answer as an unknown one, without a query.
  if (!is_plain_id(sandbox_id))
    return std::unexpected(sandbox_refusal("NOT_FOUND", "Sandbox not found", 404));
  auto owner = database_.with_connection([&](Connection& connection) -> Result<std::optional<Owner>> {
    auto sandbox = connection.prepare("SELECT status FROM sandboxes WHERE id = ?1");
    if (!sandbox) return failure(sandbox.error());
    auto found = sandbox->bind(sandbox_id).step();
    if (!found) return failure(found.error());
    if (!*found) return std::optional<Owner>();
    Owner result{sandbox->text(0), std::nullopt, {}};
    auto linked = connection.prepare("SELECT id FROM goals WHERE sandbox_id = ?1");
    if (!linked) return failure(linked.error());
    auto row = linked->bind(sandbox_id).step();
    if (!row) return failure(row.error());
    // The link is held by the goal's row, not the sandbox's. With no such row the runs stay empty,
    // so changes() gives an empty list and discard() has no worktree to remove.
    if (!*row) return std::optional<Owner>(std::move(result));
    std::string goal_id = linked->text(0);
    auto goal = find_goal(connection, goal_id);
    if (!goal) return failure(goal.error());
    result.goal = std::move(*goal);
    auto runs = runs_of_goal(connection, goal_id);
    if (!runs) return failure(runs.error());
    result.runs = std::move(*runs);
    return std::optional<Owner>(std::move(result));
  });
  if (!owner) return std::unexpected(sandbox_store_failure(owner.error()));
  if (!*owner) return std::unexpected(sandbox_refusal("NOT_FOUND", "Sandbox not found", 404));
  return std::move(**owner);
}

// Folds the diffs of the runs into one entry per path, in the order of the stored runs. If the
// first run changed a.txt and b.txt and the second a.txt, the result is a.txt as the second run
// has it, then b.txt.
RunResult<std::vector<ChangedFile>> GoalSandboxes::changes(std::string_view sandbox_id) {
  auto owner = owner_of(sandbox_id);
  if (!owner) return std::unexpected(owner.error());
  std::vector<ChangedFile> files;
  for (const RunnerRun& run : owner->runs) {
    auto diff = runner_.diff(run.id);
    if (!diff) {
      if (diff.error().code == "NO_WORKTREE") continue;  // a worktree already removed shows nothing
      return std::unexpected(diff.error());
    }
    for (ChangedFile& file : diff->files) {
      auto same = std::ranges::find(files, file.path, &ChangedFile::path);
      // A later run's entry replaces the earlier one in place, so the path keeps its first
      // position in the list.
      if (same == files.end())
        files.push_back(std::move(file));
      else
        *same = std::move(file);
    }
  }
  return files;
}

RunResult<void> GoalSandboxes::apply(std::string_view sandbox_id) {
  auto owner = owner_of(sandbox_id);
  if (!owner) return std::unexpected(owner.error());
  if (!owner->goal)
    return std::unexpected(
        sandbox_refusal("SANDBOX_DISCARDED", "This workspace no longer belongs to a goal."));
  const Goal& goal = *owner->goal;
  // The branch is named only when the goal has one stored; applying to a remote host's project
  // stores no landing.
  if (owner->sandbox_status == "applied")
    return std::unexpected(sandbox_refusal(
        "SANDBOX_APPLIED", "This workspace was already applied" +
                               (goal.landed_branch ? " to " + *goal.landed_branch : std::string()) + "."));
  if (goal.status != "done")
    return std::unexpected(sandbox_refusal(
        "GOAL_NOT_DONE",
        "Only a goal that is done can apply its workspace; this one is " + goal.status + "."));
  if (!goal.project_id)
    return std::unexpected(
        sandbox_refusal("NO_PROJECT", "The goal has no project to apply its workspace to."));
  auto project = ProjectRepository(database_).find(*goal.project_id);
  if (!project) return std::unexpected(sandbox_store_failure(project.error()));
  if (!*project)
    return std::unexpected(sandbox_refusal("NO_PROJECT", "The goal's project no longer exists."));

  auto tasks =
      database_.with_connection([&](Connection& connection) { return tasks_of_goal(connection, goal.id); });
  if (!tasks) return std::unexpected(sandbox_store_failure(tasks.error()));
  // At most one run per approved task, in the order of the tasks. Tasks without a completed run
  // add nothing.
  std::vector<std::string> approved_runs;
  for (const Task& task : *tasks) {
    if (task.status != "approved" && task.status != "done") continue;
    // Searching from the back finds the task's last completed run: of completed, completed, failed
    // it picks the second.
    auto latest = std::ranges::find_if(owner->runs.rbegin(), owner->runs.rend(), [&](const RunnerRun& run) {
      return run.task_id == task.id && run.status == "completed";
    });
    if (latest != owner->runs.rend()) approved_runs.push_back(latest->id);
  }
  // Checked before the project is touched, so a goal without approved work changes nothing there.
  if (approved_runs.empty())
    return std::unexpected(sandbox_refusal("NO_WORK", "The workspace holds no approved work to apply."));

  // Stays empty for a remote host's project; the steps below use it to decide whether to clear
  // worktrees and store a landing.
  std::optional<Landed> landed;
  if ((*project)->remote_host_id) {
    // A remote host's project takes the work into its folder as uncommitted changes.
    for (const std::string& run : approved_runs) {
      // The first refusal ends the request before the sandbox is marked as applied.
      if (auto applied = runner_.apply(run, (*project)->directory); !applied) return applied;
    }
  } else {
    auto target = landing_branch((*project)->directory, goal.target_branch);
    if (!target) return std::unexpected(target.error());
    auto merged = land_approved_work((*project)->directory, *target, goal, *tasks, owner->runs);
    if (!merged) return std::unexpected(merged.error());
    landed = std::move(*merged);
  }
  std::vector<std::string> kept;
  if (landed) {
    // Runs only after the merge succeeded. A failure to clear does not fail the request, since the
    // work has already landed; the list of kept branches is then empty.
    if (auto cleared = clear_work(runner_, owner->runs); cleared) kept = std::move(*cleared);
  }
  std::optional<Goal> now;
  // The status, the landing and the audit event are stored together or not at all.
  auto marked = database_.transaction([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare("UPDATE sandboxes SET status = 'applied' WHERE id = ?1");
    if (!statement) return failure(statement.error());
    if (auto done = statement->bind(sandbox_id).run(); !done) return done;
    if (landed) {
      if (auto stored = set_goal_landing(connection, goal.id, landed, std::nullopt); !stored) return stored;
      if (auto stored = set_goal_kept_branches(connection, goal.id, kept); !stored) return stored;
    }
    // Reads like "main at abc123" after a merge, or gives the project's folder for a remote host.
    std::string where = landed ? landed->branch + " at " + landed->commit : (*project)->directory;
    if (auto audited = append_audit_event(
            connection, {"sandbox_applied", "user", std::nullopt, "sandbox", std::string(sandbox_id),
                         "Workspace of \"" + goal.title + "\" applied to " + where,
                         nlohmann::json{{"goalId", goal.id}, {"runs", approved_runs}}.dump()});
        !audited)
      return audited;
    auto found = find_goal(connection, goal.id);
    if (!found) return failure(found.error());
    now = std::move(*found);
    return {};
  });
  if (!marked) return std::unexpected(sandbox_store_failure(marked.error()));
  if (now) events_.broadcast(live_events::goal_stage_changed(*now));
  return {};
}

// Removes the worktrees first, then marks the sandbox and unlinks its goal. A sandbox without a
// goal only gets the status and an audit event.
RunResult<void> GoalSandboxes::discard(std::string_view sandbox_id) {
  auto owner = owner_of(sandbox_id);
  if (!owner) return std::unexpected(owner.error());
  // An applied workspace's changes are the project's now; there is nothing left to discard.
  if (owner->sandbox_status == "applied")
    return std::unexpected(
        sandbox_refusal("SANDBOX_APPLIED", "This workspace was applied and cannot be discarded."));
  // Asks the runner, not the stored runs in the snapshot: those include finished ones and would
  // block nearly every discard.
  if (owner->goal && !runner_.runs_of_goal(owner->goal->id).empty())
    return std::unexpected(sandbox_refusal(
        "GOAL_RUNNING", "An agent is still working in this workspace; cancel the goal first."));
  for (const RunnerRun& run : owner->runs) {
    // One failure stops here with status and goal link unchanged, so a later discard goes over all
    // the runs again.
    if (auto removed = runner_.remove_worktree(run.id, true); !removed)
      return std::unexpected(sandbox_refusal("WORKTREE_NOT_REMOVED", removed.error(), 500));
  }
  std::optional<Goal> unlinked;
  auto stored = database_.transaction([&](Connection& connection) -> Result<void> {
    auto status = connection.prepare("UPDATE sandboxes SET status = 'discarded' WHERE id = ?1");
    if (!status) return failure(status.error());
    if (auto done = status->bind(sandbox_id).run(); !done) return done;
    std::string whose = owner->goal ? "Workspace of \"" + owner->goal->title + "\"" : "Workspace";
    auto audited = append_audit_event(
        connection,
        {"sandbox_discarded", "user", std::nullopt, "sandbox", std::string(sandbox_id), whose + " discarded",
         owner->goal ? std::optional(nlohmann::json{{"goalId", owner->goal->id}}.dump()) : std::nullopt});
    if (!audited) return audited;
    // With no goal there is nothing to unlink, and `unlinked` stays empty, so nothing is
    // broadcast.
    if (!owner->goal) return {};
    // From here on owner_of() finds no goal for this sandbox, which is what makes apply() answer
    // SANDBOX_DISCARDED.
    auto goal = connection.prepare("UPDATE goals SET sandbox_id = NULL WHERE id = ?1");
    if (!goal) return failure(goal.error());
    if (auto done = goal->bind(owner->goal->id).run(); !done) return done;
    auto now = find_goal(connection, owner->goal->id);
    if (!now) return failure(now.error());
    // Read after the update, so the broadcast goal no longer carries the sandbox.
    unlinked = std::move(*now);
    return {};
  });
  if (!stored) return std::unexpected(sandbox_store_failure(stored.error()));
  if (unlinked) events_.broadcast(live_events::goal_stage_changed(*unlinked));
  return {};
}

}  // namespace kestrune::sidecar
