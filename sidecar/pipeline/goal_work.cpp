/*
 * Takes the work of a goal's runs from their worktrees to the target branch and clears up what is
 * left. Approved work is committed and landed task by task; clear_work then removes worktrees and
 * answers the branches not yet merged, which unmerged_work and discard_work later accept as
 * kept_branches. Several runs may share one worktree, so the functions that inspect or clear
 * worktrees remember the paths they have seen. stray_work stands apart: it compares the branches
 * and folders on disk with the store and reports those without an owner.
 */
#include "sidecar/pipeline/goal_work.h"

#include <algorithm>
#include <optional>
#include <set>

#include "sidecar/git/git_folder.h"
#include "sidecar/pipeline/branch_landing.h"
#include "sidecar/store/project_repository.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

// Limits only the part of the branch name taken from the goal's title; the prefix and the task id
// come on top.
constexpr std::size_t longest_branch_title = 40;

RunRefusal git_failure(const GitError& error) { return {500, "GIT_FAILED", error.message}; }

// A run's worktree that is still there, on this machine (remote worktrees go through the runner).
bool has_local_worktree(const RunnerRun& run) {
  // The runner's record can outlast the folder, so the disk is asked as well.
  return run.worktree && run.repository && !run.remote_host_id && fs::is_directory(*run.worktree);
}

constexpr std::size_t longest_commit_line = 500;

// The result is a view into the given text, which has to outlive it. Text of blanks alone gives an
// empty view.
std::string_view without_blank_ends(std::string_view text) {
  std::size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

}  // namespace

// The subject is the title, marked when the run did not succeed; the body is one line of what the
// agent said. A result gives its first line, plain output its last: for "Fix login" and the output
// "building\nAll tests pass\n" the body is "All tests pass".
std::string task_commit_message(std::string_view title, const RunEnd& end, std::string_view output) {
  std::string message =
      end.succeeded ? std::string(title) : std::string(title) + " (unfinished: " + end.message + ")";
  // Trimmed before the line is picked, since a newline at the end of the output would otherwise
  // make its last line empty.
  std::string_view said = without_blank_ends(end.result ? std::string_view(*end.result) : output);
  if (end.result)
    said = said.substr(0, said.find('\n'));
  else if (std::size_t last = said.rfind('\n'); last != std::string_view::npos)
    said = said.substr(last + 1);
  // Trimmed again because the chosen line may still end in a carriage return or in blanks left by
  // the cut.
  said = without_blank_ends(said.substr(0, longest_commit_line));
  if (!said.empty()) message += "\n\n" + std::string(said);
  return message;
}

// Lowercases ASCII letters, keeps digits and turns each run of other characters into one dash.
// "Fix: the Login!" with task id t7 gives "kestrune/fix-the-login-t7". The id keeps tasks of one
// goal apart, and stray_work finds the owner by that ending.
std::string task_branch(const Goal& goal, const Task& task) {
  std::string title;
  for (char c : goal.title) {
    bool plain = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (c >= 'A' && c <= 'Z') {
      c = static_cast<char>(c - 'A' + 'a');
      plain = true;
    }
    if (plain)
      title += c;
    else if (!title.empty() && title.back() != '-')
      title += '-';
    if (title.size() >= longest_branch_title) break;
  }
  while (!title.empty() && title.back() == '-') title.pop_back();
  // A title without ASCII letters or digits leaves nothing to use.
  if (title.empty()) title = "goal";
  std::string name = "kestrune/" + title + "-" + task.id;
  return is_valid_branch_name(name) ? name : "kestrune/" + task.id;
}

// Goes through the runner for the worktree, so it also serves runs on a remote host. Without a
// current branch nothing is committed and the answer is false.
RunResult<bool> commit_run_work(AgentRunner& runner, std::string_view run_id, std::string_view message) {
  auto git = runner.worktree_git(run_id);
  if (!git) return std::unexpected(git.error());
  auto branch = git->current_branch();
  if (!branch) return std::unexpected(git_failure(branch.error()));
  if (!*branch) return false;
  auto committed = git->commit_work(message);
  if (!committed) return std::unexpected(git_failure(committed.error()));
  return *committed;
}

// Lands tasks in the order given and answers the branch and commit of the last merge. Tasks in
// other statuses, or without a local worktree on a branch, are passed over; if that leaves none,
// the call is refused with NO_WORK.
RunResult<Landed> land_approved_work(const fs::path& repository, std::string_view target, const Goal& goal,
                                     const std::vector<Task>& tasks, const std::vector<RunnerRun>& runs) {
  std::optional<Landed> landed;
  for (const Task& task : tasks) {
    if (task.status != "approved" && task.status != "done") continue;
    // runs are oldest first; the task's latest with a worktree holds its branch.
    auto latest = std::ranges::find_if(runs.rbegin(), runs.rend(), [&](const RunnerRun& run) {
      return run.task_id == task.id && has_local_worktree(run);
    });
    if (latest == runs.rend()) continue;
    GitFolder worktree(*latest->worktree);
    auto branch = worktree.current_branch();
    if (!branch) return std::unexpected(git_failure(branch.error()));
    if (!*branch) continue;
    // Comes before the merge, which brings over only what is committed on the branch.
    if (auto saved = worktree.commit_work(task.title); !saved)
      return std::unexpected(git_failure(saved.error()));
    auto merged = land_branch(repository, **branch, target, "Merge " + **branch + ": " + goal.title);
    if (!merged) return std::unexpected(merged.error());
    landed = Landed{merged->branch, merged->commit};
  }
  if (!landed)
    return std::unexpected(RunRefusal{409, "NO_WORK", "The goal holds no approved work to merge."});
  return *landed;
}

namespace {

// The local repository the goal's runs worked on; none for work on a remote host.
std::optional<fs::path> repository_of(const std::vector<RunnerRun>& runs) {
  // The first local run decides, so the runs passed in should all belong to one repository.
  for (const RunnerRun& run : runs) {
    if (run.repository && !run.remote_host_id) return fs::path(*run.repository);
  }
  return std::nullopt;
}

}  // namespace

// Looks in two places: branches kept after their worktrees were removed, reported with an empty
// run id, and worktrees still on disk, reported with their run. A kept branch that no longer
// exists is skipped.
RunResult<std::vector<UnmergedWork>> unmerged_work(const std::vector<RunnerRun>& runs,
                                                   const std::vector<std::string>& kept_branches) {
  std::vector<UnmergedWork> found;
  if (auto repository = repository_of(runs)) {
    GitFolder git(*repository);
    for (const std::string& branch : kept_branches) {
      auto known = git.has_branch(branch);
      if (!known) return std::unexpected(git_failure(known.error()));
      if (!*known) continue;
      auto elsewhere = git.is_merged_elsewhere(branch);
      if (!elsewhere) return std::unexpected(git_failure(elsewhere.error()));
      if (!*elsewhere) found.push_back({"", branch, false});
    }
  }
  std::set<std::string> seen;
  for (const RunnerRun& run : runs) {
    if (!has_local_worktree(run) || !seen.insert(*run.worktree).second) continue;
    GitFolder worktree(*run.worktree);
    auto branch = worktree.current_branch();
    auto edited = worktree.changed_paths();
    if (!branch || !edited) return std::unexpected(git_failure(!branch ? branch.error() : edited.error()));
    // A worktree without a branch has none to compare, so it is reported only for its uncommitted
    // edits.
    bool merged = true;
    if (*branch) {
      auto elsewhere = GitFolder(*run.repository).is_merged_elsewhere(**branch);
      if (!elsewhere) return std::unexpected(git_failure(elsewhere.error()));
      merged = *elsewhere;
    }
    if (!merged || !edited->empty())
      found.push_back({run.id, branch->value_or("(no branch)"), !edited->empty()});
  }
  return found;
}

// Sums the sizes of regular files in each distinct worktree. An error while walking ends that
// count early, and the checkout is still listed with what was counted so far.
std::vector<GoalCheckout> checkouts_left(const std::vector<RunnerRun>& runs) {
  std::vector<GoalCheckout> checkouts;
  std::set<std::string> seen;
  for (const RunnerRun& run : runs) {
    if (!has_local_worktree(run) || !seen.insert(*run.worktree).second) continue;
    GoalCheckout checkout{*run.worktree, 0};
    std::error_code error;
    // Links are counted as themselves, never followed out of the checkout.
    for (fs::recursive_directory_iterator entry(*run.worktree, error), end; !error && entry != end;
         entry.increment(error)) {
      // Kept apart from the walk's own error, so an entry whose status cannot be read is passed
      // over without ending the loop.
      std::error_code unreadable;
      if (entry->symlink_status(unreadable).type() == fs::file_type::regular)
        checkout.bytes += entry->file_size(unreadable);
    }
    checkouts.push_back(std::move(checkout));
  }
  return checkouts;
}

// Saves uncommitted work on each branch before its worktree goes, then deletes local branches
// already merged elsewhere and answers the others. The order matters: git refuses to delete a
// branch that a worktree still has checked out.
RunResult<std::vector<std::string>> clear_work(AgentRunner& runner, const std::vector<RunnerRun>& runs) {
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (const RunnerRun& run : runs) {
    if (run.remote_host_id && run.worktree && seen.insert(*run.worktree).second) {
      // A remote host's worktree: its work is committed on its branch there, which stays.
      if (auto saved = commit_run_work(runner, run.id, "Work left uncommitted by run " + run.id); !saved)
        continue;
      // Passing false removes the worktree but leaves its branch.
      if (auto removed = runner.remove_worktree(run.id, false); !removed)
        return std::unexpected(RunRefusal{500, "WORKTREE_NOT_REMOVED", removed.error()});
      continue;
    }
    if (!has_local_worktree(run) || !seen.insert(*run.worktree).second) continue;
    GitFolder worktree(*run.worktree);
    auto branch = worktree.current_branch();
    if (!branch) return std::unexpected(git_failure(branch.error()));
    if (*branch) {
      if (auto saved = worktree.commit_work("Work left uncommitted by run " + run.id); !saved)
        return std::unexpected(git_failure(saved.error()));
    }
    if (auto removed = runner.remove_worktree(run.id, false); !removed)
      return std::unexpected(RunRefusal{500, "WORKTREE_NOT_REMOVED", removed.error()});
    if (!*branch) continue;
    GitFolder repository(*run.repository);
    auto merged = repository.is_merged_elsewhere(**branch);
    if (!merged) return std::unexpected(git_failure(merged.error()));
    if (*merged)
      (void)repository.delete_branch(**branch);
    else if (std::ranges::find(kept, **branch) == kept.end())
      kept.push_back(**branch);
  }
  return kept;
}

// Drops merged and unmerged work alike and carries on past failures, whose results are ignored.
// Worktrees go first so that their branches are free to be deleted.
void discard_work(AgentRunner& runner, const std::vector<RunnerRun>& runs,
                  const std::vector<std::string>& kept_branches) {
  for (const RunnerRun& run : runs) (void)runner.remove_worktree(run.id, true);
  if (auto repository = repository_of(runs)) {
    for (const std::string& branch : kept_branches) (void)GitFolder(*repository).delete_branch(branch);
  }
}

// Only reports; nothing is deleted here.
std::vector<std::string> stray_work(Database& database, const fs::path& data_folder) {
  auto known = database.with_connection(
      [](Connection& connection) -> Result<std::pair<std::vector<std::string>, std::vector<std::string>>> {
        auto ids = [&](std::string_view sql) -> Result<std::vector<std::string>> {
          auto statement = connection.prepare(sql);
          if (!statement) return failure(statement.error());
          return collect_rows(*statement, [](Statement& row) { return row.text(0); });
        };
        auto tasks = ids("SELECT id FROM tasks");
        if (!tasks) return failure(tasks.error());
        auto runs = ids("SELECT id FROM agent_runs");
        if (!runs) return failure(runs.error());
        return std::pair{std::move(*tasks), std::move(*runs)};
      });
  auto projects = ProjectRepository(database).list(1000);
  // Without the known ids every branch and folder would look ownerless, so a store that cannot be
  // read gives no lines at all.
  if (!known || !projects) return {};
  const auto& [tasks, runs] = *known;
  auto is_known = [](const std::vector<std::string>& ids, std::string_view id) {
    return std::ranges::find(ids, id) != ids.end();
  };
  const fs::path worktrees = (data_folder / "worktrees").lexically_normal();
  std::vector<std::string> lines;
  for (const Project& project : projects->records) {
    if (project.remote_host_id) continue;
    GitFolder repository(project.directory);
    if (auto branches = repository.branches()) {
      for (const GitBranch& branch : *branches) {
        if (!branch.name.starts_with("kestrune/")) continue;
        // Nine is the length of "kestrune/".
        std::string_view name = std::string_view(branch.name).substr(9);
        // The rest of the name is either a run's id or ends in a dash and a task's id, as
        // "fix-the-login-t7" does for task t7.
        bool owned = is_known(runs, name) || std::ranges::any_of(tasks, [&](const std::string& task) {
                       return name.ends_with("-" + task);
                     });
        if (!owned)
          lines.push_back(project.directory + ": branch " + branch.name + " belongs to no known goal");
      }
    }
  }
  // The worktrees of runs this server no longer has a record of.
  std::error_code error;
  // If the folder is missing or cannot be opened, the error overload yields an empty range and the
  // loop is skipped.
  for (const fs::directory_entry& folder : fs::directory_iterator(worktrees, error)) {
    // Each folder here is taken to be named after its run's id.
    if (folder.is_directory() && !is_known(runs, folder.path().filename().string()))
      lines.push_back("worktree " + folder.path().string() + " belongs to no known run");
  }
  return lines;
}

}  // namespace kestrune::sidecar
