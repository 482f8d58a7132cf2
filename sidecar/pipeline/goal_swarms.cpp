/*
 * Splits a project's tracked files into shares and sets one agent run on each, then carries the
 * swarm from "running" through "merging" and "verifying" to a final status. deploy records the
 * swarm before it starts a run, since each run's end comes back through partition_ended; the last
 * end to arrive calls reconcile, which checks the changes and has hand_over_for_review store them
 * as tasks. All swarm state sits in memory under mutex_, while git, the store and the runner's
 * start and stop are used with the mutex released. After each such gap the status is read again,
 * so an abort made meanwhile stands.
 */
#include "sidecar/pipeline/goal_swarms.h"

#include <algorithm>
#include <set>

#include "sidecar/events/live_events.h"
#include "sidecar/git/git_folder.h"
#include "sidecar/runs/stage_agents.h"
#include "sidecar/store/goal_repository.h"
#include "sidecar/store/project_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/spec_repository.h"
#include "sidecar/store/task_repository.h"

namespace kestrune::sidecar {

namespace {

// The default status of 409 suits a request that the current state rules out; callers pass 404 or
// 500 for a missing record or a failed store.
RunRefusal swarm_refusal(std::string code, std::string message, int status = 409) {
  return {status, std::move(code), std::move(message)};
}

// While one of these three holds, the goal takes no second swarm and abort is allowed. The
// remaining statuses, "complete", "failed" and "aborted", are final.
bool in_progress(std::string_view status) {
  return status == "running" || status == "merging" || status == "verifying";
}

bool is_finished_goal(std::string_view status) {
  return status == "done" || status == "failed" || status == "cancelled" || status == "archived";
}

// Keeps the trailing slash, which is how the rest of the code tells a folder unit from a file:
// "src/net/a.cpp" gives "src/", while "README.md" gives an empty string.
std::string top_folder(std::string_view path) {
  std::size_t slash = path.find('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

// A folder unit covers whatever lies below it, and its slash keeps "src/" from matching
// "src2/a.cpp". A file unit covers that exact path, so a new file belongs to no share made up of
// files alone.
bool within_share(std::string_view path, const std::vector<std::string>& share) {
  return std::ranges::any_of(share, [&](const std::string& unit) {
    return unit.ends_with('/') ? path.starts_with(unit) : path == unit;
  });
}

// Names the first three units and counts the others: five units a, b, c, d, e read "a, b, c +2
// more". The text also ends up in the titles of the review tasks.
std::string describe_swarm(const std::vector<std::string>& share) {
  constexpr std::size_t named = 3;
  std::string text;
  for (std::size_t index = 0; index < share.size() && index < named; ++index)
    text += (index == 0 ? "" : ", ") + share[index];
  if (share.size() > named) text += " +" + std::to_string(share.size() - named) + " more";
  return text;
}

// The agent the goal's implementation stage would take.
std::string implement_agent(Database& database, const AgentRunner& runner, const Goal& goal) {
  // An agent chosen for the goal itself wins over the one its pipeline profile gives for the
  // stage.
  if (goal.launch_adapter) return *goal.launch_adapter;
  auto index =
      static_cast<std::size_t>(std::ranges::find(pipeline_stages, "implement") - pipeline_stages.begin());
  return profile_stage(database, goal.pipeline_profile_id, index, runner.installed_clis()).agent;
}

// The share is listed one unit per line. The closing instruction matters to the later checks: a
// path changed outside the share makes reconcile fail the whole swarm.
std::string swarm_prompt(const Goal& goal, const SwarmPartition& partition, std::size_t agents) {
  std::string prompt = goal.title + "\n";
  // A goal whose description merely repeats its title would otherwise state it twice.
  if (goal.description != goal.title) prompt += "\n" + goal.description + "\n";
  prompt += "\nYou are one of " + std::to_string(agents) +
            " agents working on this goal at once. Your share of the project:\n";
  for (const std::string& unit : partition.share) prompt += unit + "\n";
  prompt += "\nChange only files in your share and leave your changes uncommitted.\n";
  return prompt;
}

}  // namespace

std::vector<std::vector<std::string>> split_project(const std::vector<std::string>& files,
                                                    std::string_view strategy, int max_agents) {
  std::vector<std::string> folders;
  std::vector<std::string> top_files;
  for (const std::string& file : files) {
    std::string folder = top_folder(file);
    if (folder.empty())
      top_files.push_back(file);
    else if (std::ranges::find(folders, folder) == folders.end())
      folders.push_back(folder);
  }
  bool by_folder =
      strategy == "module" || strategy == "component" || (strategy == "auto" && folders.size() >= 2);
  // A project with top-level files alone has no folder to deal out, so even an explicit "module"
  // falls back to files.
  if (by_folder && folders.empty()) by_folder = false;
  const std::vector<std::string>& units = by_folder ? folders : files;
  // A limit of zero or less counts as one. There are never more shares than units, which keeps
  // each share non-empty; with no files the count is 0, the loop below does not run and the result
  // is empty.
  std::size_t count = std::min(units.size(), static_cast<std::size_t>(std::max(max_agents, 1)));
  std::vector<std::vector<std::string>> shares(count);
  // With five units and two shares, the first gets units 0, 2 and 4 and the second gets 1 and 3.
  for (std::size_t index = 0; index < units.size(); ++index) shares[index % count].push_back(units[index]);
  if (by_folder && !shares.empty())
    shares.front().insert(shares.front().end(), top_files.begin(), top_files.end());
  return shares;
}

// The checks run from the goal to its project to the files, and nothing is recorded or started
// until all have passed. The object must be owned by a shared_ptr, because the runs' callbacks
// reach it through weak_from_this.
RunResult<Swarm> GoalSwarms::deploy(std::string_view goal_id, int max_agents, std::string_view strategy) {
  auto goal = GoalRepository(database_).find(goal_id);
  if (!goal) return std::unexpected(swarm_refusal("STORE_FAILED", goal.error(), 500));
  if (!*goal) return std::unexpected(swarm_refusal("NOT_FOUND", "Goal not found", 404));
  if (is_finished_goal((*goal)->status))
    return std::unexpected(
        swarm_refusal("GOAL_FINISHED", "The goal is " + (*goal)->status + "; a swarm cannot work on it."));
  // While the user is deciding on the design, agents sent at the goal would build on what may
  // still be rejected or revised; a goal whose design is still being written may have a swarm.
  auto specs =
      database_.with_connection([&](Connection& connection) { return specs_of_goal(connection, goal_id); });
  if (!specs) return std::unexpected(swarm_refusal("STORE_FAILED", specs.error(), 500));
  if (std::ranges::any_of(*specs, [](const Spec& spec) { return spec.status == "pending_review"; }))
    return std::unexpected(
        swarm_refusal("DESIGN_AWAITS_REVIEW",
                      "The goal's design documents await review. Approve them, then deploy the swarm."));
  if (!(*goal)->project_id)
    return std::unexpected(
        swarm_refusal("NO_PROJECT", "A swarm works on a project's files; this goal has no project."));
  auto project = ProjectRepository(database_).find(*(*goal)->project_id);
  if (!project) return std::unexpected(swarm_refusal("STORE_FAILED", project.error(), 500));
  if (!*project) return std::unexpected(swarm_refusal("NO_PROJECT", "The goal's project no longer exists."));
  auto files = GitFolder((*project)->directory).tracked_files();
  if (!files)
    return std::unexpected(swarm_refusal("NOT_A_REPOSITORY", "The project folder " + (*project)->directory +
                                                                 " is not a git repository with a commit."));
  auto shares = split_project(*files, strategy, max_agents);
  // An empty result means that the repository tracks no files, as split_project gives at least one
  // share otherwise.
  if (shares.empty())
    return std::unexpected(
        swarm_refusal("NOTHING_TO_SPLIT", "The project has no files to share out among agents."));

  Swarm swarm{new_record_id("swarm"), std::string(goal_id), "running", std::string(strategy), {}, {}};
  std::string adapter = implement_agent(database_, runner_, **goal);
  for (std::size_t index = 0; index < shares.size(); ++index) {
    // Braced initialisers are evaluated from left to right, so the description is built from the
    // share before the share is moved away. Ids count from 1 and merge_order from 0: the first
    // partition is "-p1" with run "-run1" and order 0.
    swarm.partitions.push_back({swarm.id + "-p" + std::to_string(index + 1), adapter,
                                describe_swarm(shares[index]), "running", static_cast<int>(index),
                                std::move(shares[index]), swarm.id + "-run" + std::to_string(index + 1), 0});
  }
  {
    // The check for a running swarm and the insertion share one lock, so of two deploys for the
    // same goal only one gets through. The swarm must be in the map before the first run starts,
    // because a run that ends at once is looked up there.
    std::lock_guard lock(mutex_);
    if (auto latest = latest_of_goal_.find(goal_id); latest != latest_of_goal_.end()) {
      if (in_progress(swarms_.at(latest->second).status))
        return std::unexpected(swarm_refusal("SWARM_RUNNING", "A swarm is already working on this goal."));
    }
    swarms_.emplace(swarm.id, swarm);
    deployed_order_.push_back(swarm.id);
    // Replaces a finished swarm as the goal's latest; the older one stays in swarms_ and is still
    // listed.
    latest_of_goal_[std::string(goal_id)] = swarm.id;
  }

  // Callbacks hold a weak pointer, so a run that ends after this object is gone does nothing, and
  // pending runs do not keep it alive.
  std::weak_ptr<GoalSwarms> self = weak_from_this();
  for (const SwarmPartition& partition : swarm.partitions) {
    RunRequest request;
    request.run_id = partition.run_id;
    request.adapter = partition.adapter;
    request.role = "implement";
    request.edits = true;
    request.prompt = swarm_prompt(**goal, partition, swarm.partitions.size());
    request.folder.repository = (*project)->directory;
    request.folder.base_branch = (*goal)->target_branch;
    request.folder.remote_host_id = (*project)->remote_host_id;
    request.owner = {"swarm", partition.id, std::string(goal_id), std::nullopt};
    request.stop_message = "Stopped with its swarm";
    // Shared by the two callbacks below: prepare_end stores the sum of tokens in and out, and
    // on_end passes it on. It stays 0 if no usage was reported before the end.
    auto tokens = std::make_shared<std::int64_t>(0);
    request.prepare_end = [tokens](RunEnd&, const RunTokens& used) {
      *tokens = used.tokens_in + used.tokens_out;
    };
    request.on_end = [self, swarm_id = swarm.id, partition_id = partition.id, run_id = partition.run_id,
                      tokens](const RunEnd& end) {
      if (auto swarms = self.lock()) swarms->partition_ended(swarm_id, partition_id, run_id, end, *tokens);
    };
    auto started = runner_.start(std::move(request));
    if (!started) {
      // Nothing half-deployed stays: the partitions already started are stopped with the swarm.
      std::vector<std::string> started_runs;
      {
        // The swarm is marked failed before its runs are stopped, so the ends that follow find it
        // no longer "running" and cannot push it on to merging. A partition that had already
        // finished keeps its status.
        std::lock_guard lock(mutex_);
        Swarm& failed = swarms_.at(swarm.id);
        failed.status = "failed";
        for (SwarmPartition& each : failed.partitions) {
          if (each.status == "running") each.status = "failed";
          started_runs.push_back(each.run_id);
        }
        announce(failed);
      }
      // Stopping happens with the mutex released, because a run's end enters partition_ended,
      // which locks it.
      for (const std::string& run : started_runs) runner_.stop(run);
      return std::unexpected(started.error());
    }
  }
  // Read again from the map rather than returned from the local copy, since quick runs may already
  // have changed the stored swarm.
  std::lock_guard lock(mutex_);
  const Swarm& deployed = swarms_.at(swarm.id);
  announce(deployed);
  return deployed;
}

// Answers a copy, so the caller can read it without the lock. The at() holds because entries are
// never removed from swarms_.
std::optional<Swarm> GoalSwarms::of_goal(std::string_view goal_id) const {
  std::lock_guard lock(mutex_);
  auto latest = latest_of_goal_.find(goal_id);
  if (latest == latest_of_goal_.end()) return std::nullopt;
  return swarms_.at(latest->second);
}

// The limit counts matching swarms, not those looked at, so a status filter keeps searching back
// through older ones. A limit of 0 gives an empty list.
std::vector<Swarm> GoalSwarms::list(const std::optional<std::string>& status, std::size_t limit) const {
  std::lock_guard lock(mutex_);
  std::vector<Swarm> found;
  for (auto id = deployed_order_.rbegin(); id != deployed_order_.rend() && found.size() < limit; ++id) {
    const Swarm& swarm = swarms_.at(*id);
    if (!status || swarm.status == *status) found.push_back(swarm);
  }
  return found;
}

// Only marks the state and stops the runs; partitions that have already ended keep their status.
// During merging or verifying there is no run left to stop, and the new status is what makes
// reconcile give up at its next check.
RunResult<Swarm> GoalSwarms::abort(std::string_view swarm_id) {
  std::vector<std::string> runs;
  Swarm aborted;
  {
    std::lock_guard lock(mutex_);
    auto found = swarms_.find(swarm_id);
    if (found == swarms_.end()) return std::unexpected(swarm_refusal("NOT_FOUND", "Swarm not found", 404));
    Swarm& swarm = found->second;
    if (!in_progress(swarm.status))
      return std::unexpected(
          swarm_refusal("SWARM_FINISHED", "The swarm is " + swarm.status + "; there is nothing to abort."));
    swarm.status = "aborted";
    for (SwarmPartition& partition : swarm.partitions) {
      if (partition.status == "running") {
        partition.status = "aborted";
        runs.push_back(partition.run_id);
      }
    }
    announce(swarm);
    aborted = swarm;
  }
  // The run ids were gathered under the lock and are stopped after it, for the same reason as in
  // deploy.
  for (const std::string& run : runs) runner_.stop(run);
  return aborted;
}

// Runs once for each run that ends. A failed partition does not fail the swarm at once: the others
// are waited for, and the last one to end decides between "failed" and "merging".
void GoalSwarms::partition_ended(const std::string& swarm_id, const std::string& partition_id,
                                 const std::string& run_id, const RunEnd& end, std::int64_t tokens) {
  // What the run changed, outside the lock: git may take a moment.
  std::vector<std::string> changed;
  auto diff = runner_.diff(run_id);
  if (diff) {
    for (const ChangedFile& file : diff->files) changed.push_back(file.path);
    // A run that changed nothing has nothing to review: its worktree and branch go now.
    if (changed.empty()) (void)runner_.remove_worktree(run_id, true);
  }
  {
    std::lock_guard lock(mutex_);
    auto found = swarms_.find(swarm_id);
    if (found == swarms_.end()) return;
    Swarm& swarm = found->second;
    auto partition = std::ranges::find(swarm.partitions, partition_id, &SwarmPartition::id);
    if (partition == swarm.partitions.end()) return;
    // Tokens and changes are stored before the status check, so an aborted or failed swarm still
    // shows what its runs used and did.
    partition->tokens_used = tokens;
    partition->changed = std::move(changed);
    partition->unreadable = !diff;
    if (swarm.status != "running") return;  // aborted, or failed while deploying
    partition->status = end.succeeded ? "finished" : "failed";
    // Partitions that deploy has not started yet also read "running", so quick early runs cannot
    // take the swarm to merging before all have started.
    if (std::ranges::any_of(swarm.partitions,
                            [](const SwarmPartition& each) { return each.status == "running"; })) {
      announce(swarm);
      return;
    }
    if (std::ranges::any_of(swarm.partitions,
                            [](const SwarmPartition& each) { return each.status == "failed"; })) {
      swarm.status = "failed";
      announce(swarm);
      return;
    }
    // Set under the same lock that saw the last partition end, so one caller alone goes on to
    // reconcile. That call comes after the block because reconcile locks the mutex itself.
    swarm.status = "merging";
    announce(swarm);
  }
  reconcile(swarm_id);
}

// Works in two locked steps with the store write between them. First it looks for paths changed
// twice, then for work outside a share; either one fails the whole swarm and no task is made.
void GoalSwarms::reconcile(const std::string& swarm_id) {
  Swarm verified_swarm;
  {
    std::lock_guard lock(mutex_);
    Swarm& swarm = swarms_.at(swarm_id);
    if (swarm.status != "merging") return;  // aborted meanwhile
    // Counts the partitions that changed each path: if one changed a.cpp and b.cpp and another
    // a.cpp, the count for a.cpp is 2 and it alone becomes a conflict. The map's order leaves the
    // conflicts sorted.
    std::map<std::string, int> changers;
    for (const SwarmPartition& partition : swarm.partitions) {
      for (const std::string& path : partition.changed) ++changers[path];
    }
    swarm.conflicts.clear();
    for (const auto& [path, count] : changers) {
      if (count > 1) swarm.conflicts.push_back(path);
    }
    if (!swarm.conflicts.empty()) {
      swarm.status = "failed";
      announce(swarm);
      return;
    }
    swarm.status = "verifying";
    announce(swarm);
    // A partition is verified when its run's changes stay inside its share.
    for (SwarmPartition& partition : swarm.partitions) {
      // An unreadable partition has an empty list of changes, for which all_of is true, so without
      // the first test it would pass as verified.
      bool inside =
          !partition.unreadable && std::ranges::all_of(partition.changed, [&](const std::string& path) {
            return within_share(path, partition.share);
          });
      partition.status = inside ? "verified" : "failed";
    }
    bool verified = std::ranges::all_of(
        swarm.partitions, [](const SwarmPartition& partition) { return partition.status == "verified"; });
    if (!verified) {
      swarm.status = "failed";
      announce(swarm);
      return;
    }
    // A copy, so that the hand-over can read the swarm without the lock.
    verified_swarm = swarm;
  }
  // The store is written outside the lock; the swarm reads complete once its work can be reviewed.
  auto handed = hand_over_for_review(verified_swarm);
  std::lock_guard lock(mutex_);
  Swarm& swarm = swarms_.at(swarm_id);
  if (swarm.status != "verifying") return;  // aborted meanwhile
  if (handed) {
    for (SwarmPartition& partition : swarm.partitions) {
      if (auto task = handed->find(partition.id); task != handed->end()) partition.task_id = task->second;
    }
  }
  // A swarm whose agents changed nothing has nothing to show for itself.
  swarm.status = handed && !handed->empty() ? "complete" : "failed";
  announce(swarm);
}

// All tasks are made in one transaction, so a failure at any partition fails the hand-over as a
// whole. The result maps partition ids to task ids and is empty when no partition changed
// anything, which reconcile treats as a failed swarm.
Result<std::map<std::string, std::string>> GoalSwarms::hand_over_for_review(const Swarm& swarm) {
  // Filled by the transaction's body and read by the second callback, so it has to outlive both.
  std::vector<Task> waiting;
  return database_.transaction(
      [&](Connection& connection) -> Result<std::map<std::string, std::string>> {
        auto goal = find_goal(connection, swarm.goal_id);
        if (!goal) return failure(goal.error());
        if (!*goal) return failure("The swarm's goal no longer exists.");
        std::map<std::string, std::string> tasks;
        for (const SwarmPartition& partition : swarm.partitions) {
          // A partition without changes needs no review and gets no task.
          if (partition.changed.empty()) continue;
          NewTask task{swarm.goal_id,
                       (*goal)->title + " (" + partition.description + ")",
                       (*goal)->description,
                       "implement",
                       partition.adapter,
                       std::nullopt,
                       "block"};
          auto made = insert_task(connection, task, std::nullopt);
          if (!made) return failure(made.error());
          // The task is inserted first and then moved from "pending", so it enters review through
          // the ordinary status transition.
          auto moved = transition_task(connection, made->id, "awaiting_review", {"pending"});
          if (!moved) return failure(moved.error());
          if (!*moved) return failure("The new task was not found");
          // The run becomes the task's: review shows its diff, approval lands its branch.
          auto linked = connection.prepare(
              "UPDATE agent_runs SET task_id = ?2, owner_kind = 'task', owner_id = ?2 WHERE id = ?1");
          if (!linked) return failure(linked.error());
          if (auto done = linked->bind(partition.run_id, made->id).run(); !done) return failure(done.error());
          tasks[partition.id] = made->id;
          waiting.push_back(std::move(**moved));
        }
        return tasks;
      },
      [&](const std::map<std::string, std::string>&) {
        // Each task's new status is sent before the request to review it.
        for (const Task& task : waiting) {
          events_.broadcast(live_events::task_status_changed(task));
          events_.broadcast(live_events::review_requested(task));
        }
      });
}

// Callers hold mutex_, so the events go out in the order of the status changes. An event carries
// ids and the status but no partitions, conflicts or tokens.
void GoalSwarms::announce(const Swarm& swarm) {
  events_.broadcast({{"type", "swarm:status_changed"},
                     {"swarmId", swarm.id},
                     {"goalId", swarm.goal_id},
                     {"status", swarm.status}});
}

}  // namespace kestrune::sidecar
