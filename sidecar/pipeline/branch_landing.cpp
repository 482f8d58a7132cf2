/*
 * Brings finished work onto a branch and moves the branch reference only after everything else has
 * worked. land_branch turns both names into commits, settles which commit the target should end on
 * (its own, the work's, or a new merge commit), updates a checked-out copy of the target, and then
 * moves the branch. Its caller can get the target name from landing_branch. Refusals and git
 * errors both come back as a RunRefusal, so callers have one failure type to handle.
 */
#include "sidecar/pipeline/branch_landing.h"

#include <algorithm>

#include "sidecar/git/git_folder.h"

namespace kestrune::sidecar {

namespace {

RunRefusal landing_refusal(std::string code, std::string message, int status = 409) {
  return {status, std::move(code), std::move(message)};
}

RunRefusal landing_git_failure(const GitError& error) {
  return landing_refusal("GIT_FAILED", error.message, 500);
}

// The separator goes in front of every name but the first: a.h and b.h give "a.h, b.h", and an
// empty list gives an empty text.
std::string landing_joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

RunResult<std::string> landing_branch(const std::filesystem::path& repository, std::string_view wanted) {
  GitFolder git(repository);
  // A name that fails this check is not looked up at all; it ends at HEAD's branch, like a name
  // the repository lacks.
  if (is_valid_branch_name(wanted)) {
    auto known = git.has_branch(wanted);
    if (!known) return std::unexpected(landing_git_failure(known.error()));
    if (*known) return std::string(wanted);
  }
  auto current = git.current_branch();
  if (!current) return std::unexpected(landing_git_failure(current.error()));
  // The outer value says whether git answered, the inner one whether HEAD is on a branch. A
  // detached HEAD leaves nothing to fall back on.
  if (!*current)
    return std::unexpected(landing_refusal(
        "NO_TARGET_BRANCH", "The repository " + repository.string() + " has no branch " +
                                std::string(wanted) + " and its HEAD is on no branch to merge into."));
  return **current;
}

RunResult<Landing> land_branch(const std::filesystem::path& repository, std::string_view work_branch,
                               std::string_view target_branch, std::string_view message) {
  GitFolder git(repository);
  auto work = git.branch_commit(work_branch);
  if (!work) return std::unexpected(landing_git_failure(work.error()));
  if (!*work)
    return std::unexpected(
        landing_refusal("NO_WORK_BRANCH", "The branch " + std::string(work_branch) + " is gone."));
  auto before = git.branch_commit(target_branch);
  if (!before) return std::unexpected(landing_git_failure(before.error()));
  if (!*before)
    return std::unexpected(landing_refusal(
        "NO_TARGET_BRANCH", "The repository has no branch " + std::string(target_branch) + "."));

  // With the target at A-B-C and the work at B there is nothing to merge, and the landing reports
  // C.
  auto merged_already = git.is_ancestor(**work, **before);
  if (!merged_already) return std::unexpected(landing_git_failure(merged_already.error()));
  if (*merged_already) return Landing{std::string(target_branch), **before};

  std::string after = **work;
  // With the target at A and the work at A-B the result is simply B. Once the target has gone on
  // to A-C, neither contains the other and a merge commit of C and B is needed.
  auto fast_forward = git.is_ancestor(**before, **work);
  if (!fast_forward) return std::unexpected(landing_git_failure(fast_forward.error()));
  if (!*fast_forward) {
    auto merge = git.merge_commits(**before, **work);
    if (!merge) return std::unexpected(landing_git_failure(merge.error()));
    if (!merge->conflicts.empty())
      return std::unexpected(
          landing_refusal("MERGE_CONFLICT", "The work conflicts with " + std::string(target_branch) +
                                                " in: " + landing_joined(merge->conflicts) + "."));
    auto commit = git.commit_merge(merge->tree, **before, **work, message);
    if (!commit) return std::unexpected(landing_git_failure(commit.error()));
    after = *commit;
  }

  // A checked-out target: its files follow the branch, and the user's edits of the same files win.
  auto checked_out = git.worktree_of_branch(target_branch);
  if (!checked_out) return std::unexpected(landing_git_failure(checked_out.error()));
  if (*checked_out) {
    GitFolder place(**checked_out);
    auto touched = place.diff("--name-only", **before, after);
    auto edited = place.changed_paths();
    if (!touched || !edited)
      return std::unexpected(landing_git_failure(!touched ? touched.error() : edited.error()));
    std::vector<std::string> overlapping;
    // Splits the listing by lines. For "a.h\nb.h" the first pass takes a.h and drops 4 characters;
    // the second finds no newline, and the min keeps it from dropping 4 of the 3 that are left.
    std::string_view rest = *touched;
    while (!rest.empty()) {
      std::string_view name = rest.substr(0, rest.find('\n'));
      rest.remove_prefix(std::min(rest.size(), name.size() + 1));
      if (!name.empty() && std::ranges::find(*edited, name) != edited->end()) overlapping.emplace_back(name);
    }
    if (!overlapping.empty())
      return std::unexpected(landing_refusal(
          "UNCOMMITTED_CHANGES",
          std::string(target_branch) + " is checked out in " + (*checked_out)->string() +
              " with uncommitted changes the merge would touch: " + landing_joined(overlapping) +
              ". Commit or stash them, then try again."));
    if (auto updated = place.check_out_change(**before, after); !updated)
      return std::unexpected(landing_refusal(
          "UNCOMMITTED_CHANGES", "The merge would overwrite local changes in " + (*checked_out)->string() +
                                     ": " + updated.error().message));
  }
  // The commit read at the start goes along as the expected old value, because the merge was
  // computed against it.
  if (auto moved = git.move_branch(target_branch, after, **before); !moved) {
    // The files were already brought to the new commit, so the swapped arguments take them back to
    // the old one.
    if (*checked_out) (void)GitFolder(**checked_out).check_out_change(after, **before);
    return std::unexpected(landing_refusal(
        "TARGET_MOVED",
        std::string(target_branch) + " changed while the work was merged: " + moved.error().message));
  }
  return Landing{std::string(target_branch), after};
}

}  // namespace kestrune::sidecar
