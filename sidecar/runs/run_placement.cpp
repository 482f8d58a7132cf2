/*
 * Decides where a run works and prepares that place: an empty scratch folder, the worktree of an
 * earlier run, or a new git worktree on this machine or a remote host. For a new worktree,
 * `source_repository` opens the repository, `worktree_base` picks the starting point and
 * `add_run_worktree` creates it; `discard_run_worktree` takes it away again. Folder and branch
 * names are derived from the run id, so leftovers of the same id can be found and cleared. A null
 * `remote` means this machine.
 */
#include "sidecar/runs/run_placement.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

// Run "r1" gets "kestrune/r1". Creation and cleanup both call this, so a leftover branch is found
// under the same name.
std::string branch_of(std::string_view run_id) { return "kestrune/" + std::string(run_id); }

fs::path local_worktree_folder(const fs::path& data_folder, std::string_view run_id) {
  return data_folder / "worktrees" / std::string(run_id);
}

fs::path local_run_folder(const fs::path& data_folder, std::string_view run_id) {
  return data_folder / "runs" / std::string(run_id);
}

// Built as plain text from the host's home folder, as the path is meaningful there and not on this
// machine.
std::string remote_run_folder(const RemoteAccess& remote, std::string_view run_id) {
  return remote.home() + "/.kestrune/runs/" + std::string(run_id);
}

RunResult<RunPlace> place_in_scratch(const fs::path& folder) {
  std::error_code error;
  fs::remove_all(folder, error);
  // `create_directories` also returns false when the folder already exists, so a folder that could
  // not be removed is refused instead of being used with old files in it.
  if (!fs::create_directories(folder, error))
    return std::unexpected(
        run_refusal("SCRATCH_FAILED", "Cannot make the run's folder " + folder.string() + ".", 500));
  return RunPlace{folder.string(), {}, {}, {}};
}

// `checked.worktree` must be set, as it is read without a test. Unless the run continues the work
// and the repository and base commit are known, the other fields stay empty, and
// `discard_run_worktree` then leaves the checked run's worktree alone.
RunPlace place_in_checked_run(const RunnerRun& checked, bool continues_work) {
  RunPlace place{*checked.worktree, {}, {}, {}};
  if (continues_work && checked.repository && checked.base_commit) {
    place.repository = *checked.repository;
    place.worktree = *checked.worktree;
    place.base_commit = *checked.base_commit;
  }
  return place;
}

GitFolder source_repository(const RunFolder& folder, const RemoteAccess* remote) {
  return remote ? GitFolder(folder.repository.string(), remote->git()) : GitFolder(folder.repository);
}

RunResult<std::string> worktree_base(const GitFolder& source, const RunFolder& folder,
                                     const RemoteAccess* remote) {
  auto head = source.head_commit();
  // A git error on a remote host is reported as such. Locally, an error and a repository without a
  // commit both fall through to the next refusal.
  if (remote && !head)
    return std::unexpected(
        run_refusal("REMOTE_GIT_FAILED", "git on " + remote->label() + ": " + head.error().message, 502));
  if (!head || !*head)
    return std::unexpected(run_refusal(
        "NOT_A_REPOSITORY", folder.repository.string() + (remote ? " on " + remote->label() : "") +
                                " is not a git repository with a commit, so agents cannot work on it in a "
                                "worktree of their own."));
  // A base branch that is missing, badly named, unknown or impossible to look up does not fail the
  // run; it starts from HEAD instead.
  if (folder.base_branch && is_valid_branch_name(*folder.base_branch)) {
    auto known = source.has_branch(*folder.base_branch);
    if (known && *known) return *folder.base_branch;
  }
  return std::string("HEAD");
}

RunResult<RunPlace> add_run_worktree(const GitFolder& source, const RunFolder& folder,
                                     std::string_view run_id, const std::string& base,
                                     const RemoteAccess* remote, const fs::path& data_folder) {
  const int status = remote ? 502 : 500;
  std::string place;
  if (remote) {
    place = remote->home() + "/.kestrune/worktrees/" + std::string(run_id);
    (void)remote->remove_folder(place);
  } else {
    place = local_worktree_folder(data_folder, run_id).string();
    std::error_code error;
    fs::remove_all(place, error);
    // Just the parent is made, because git creates the worktree folder itself.
    fs::create_directories(fs::path(place).parent_path(), error);
  }
  // Comes after the old folder is removed: git prunes records of worktrees whose folder is gone,
  // and refuses to delete a branch that a recorded worktree still has checked out.
  forget_leftover_worktree(source, run_id);
  // A read-only run gets a detached worktree and so no branch. Another run gets the branch named
  // in `folder`, or else the one derived from its id.
  auto added = folder.read_only ? source.add_detached_worktree(place, base)
                                : source.add_worktree(place, folder.branch.value_or(branch_of(run_id)), base);
  if (!added)
    return std::unexpected(run_refusal("WORKTREE_FAILED",
                                       "Cannot make the run's worktree" +
                                           (remote ? " on " + remote->label() : "") + ": " +
                                           added.error().message,
                                       status));
  // `base` may be a branch name or HEAD, which can move later, so the commit actually checked out
  // is read back and kept as the run's base.
  auto linked = source.linked_worktree(place);
  auto based = linked ? linked->head_commit() : std::unexpected(linked.error());
  if (!based || !*based)
    return std::unexpected(run_refusal("WORKTREE_FAILED", "The run's worktree has no commit.", status));
  // Made absolute locally so that it does not depend on the current folder. A remote path is left
  // as it is, since resolving it here would use this machine's folders.
  std::string repository = remote ? folder.repository.string() : fs::absolute(folder.repository).string();
  return RunPlace{place, std::move(repository), place, **based};
}

void discard_run_worktree(const RunPlace& place, const RemoteAccess* remote) {
  // Scratch places and checked runs that are not continued have no worktree of their own to
  // remove.
  if (place.worktree.empty()) return;
  (void)(remote ? GitFolder(place.repository, remote->git()) : GitFolder(place.repository))
      .remove_worktree(place.worktree);
}

void forget_leftover_worktree(const GitFolder& source, std::string_view run_id) {
  (void)source.prune_worktrees();
  // Both the lookup and its answer must hold. Failures here are passed over; if a leftover still
  // blocks the new worktree, adding it reports the error.
  if (auto left = source.has_branch(branch_of(run_id)); left && *left)
    (void)source.delete_branch(branch_of(run_id));
}

RunResult<GitFolder> worktree_git_of(const RunnerRun& run, const std::optional<RemoteAccess>& remote) {
  // Both paths are needed: the worktree is opened through its repository, on the host when
  // `remote` is set.
  if (!run.worktree || !run.repository)
    return std::unexpected(run_refusal("NO_WORKTREE", "The run " + run.id + " has no worktree."));
  GitFolder repository = remote ? GitFolder(*run.repository, remote->git()) : GitFolder(*run.repository);
  auto worktree = repository.linked_worktree(*run.worktree);
  if (!worktree) return std::unexpected(run_refusal("GIT_FAILED", worktree.error().message, 500));
  return std::move(*worktree);
}

}  // namespace kestrune::sidecar
