// Where a run works: a worktree of its own made from its repository (on this machine or on its
// remote host), the worktree of an earlier run, or an empty scratch folder; and the folders that
// hold what else belongs to a run (its images, its prompt, the patch it is applied with).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "sidecar/git/git_folder.h"
#include "sidecar/remote/remote_access.h"
#include "sidecar/runs/run_request.h"
#include "sidecar/store/agent_run_repository.h"

namespace kestrune::sidecar {

// The branch a run's own worktree is made on unless the request names one.
std::string branch_of(std::string_view run_id);

std::filesystem::path local_worktree_folder(const std::filesystem::path& data_folder,
                                            std::string_view run_id);
std::filesystem::path local_run_folder(const std::filesystem::path& data_folder, std::string_view run_id);
std::string remote_run_folder(const RemoteAccess& remote, std::string_view run_id);

// Where a run was placed: the folder its agent works in and, for a worktree that is the run's to
// store, its repository and the commit its work starts from (all empty otherwise).
struct RunPlace {
  std::string folder;
  std::string repository;
  std::string worktree;
  std::string base_commit;
};

// An empty folder of its own, whatever an earlier run of the id left there.
RunResult<RunPlace> place_in_scratch(const std::filesystem::path& folder);
// The worktree of the run whose work is checked; with `continues_work` it is this run's too.
RunPlace place_in_checked_run(const RunnerRun& checked, bool continues_work);

// The repository a new worktree is made from, on this machine or on `remote`.
GitFolder source_repository(const RunFolder& folder, const RemoteAccess* remote);
// What the new worktree starts from: the base branch when the repository has it, else HEAD.
// Refused when the folder is no git repository with a commit.
RunResult<std::string> worktree_base(const GitFolder& source, const RunFolder& folder,
                                     const RemoteAccess* remote);
// Makes the run's worktree at its place, in place of whatever a start of this id cut short left.
RunResult<RunPlace> add_run_worktree(const GitFolder& source, const RunFolder& folder,
                                     std::string_view run_id, const std::string& base,
                                     const RemoteAccess* remote, const std::filesystem::path& data_folder);
// Removes the worktree add_run_worktree made, for a start that goes no further.
void discard_run_worktree(const RunPlace& place, const RemoteAccess* remote);

// Once the run's folder is gone: what a start cut short between `git worktree add` and storing
// the run left of this id, which would refuse every later start of it.
void forget_leftover_worktree(const GitFolder& source, std::string_view run_id);

// git in a run's worktree through the git folder its repository keeps for it, never through the
// worktree's ".git" file, which the agent could have rewritten.
RunResult<GitFolder> worktree_git_of(const RunnerRun& run, const std::optional<RemoteAccess>& remote);

}  // namespace kestrune::sidecar
