// Running the git program on a project's folder: git from the PATH, started with an argument
// vector (never through a shell) inside the folder, each command within a time limit. Nothing of
// the repository runs: every call carries the settings of git_safety.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sidecar {

inline constexpr std::chrono::seconds git_time_limit{20};
// A clone moves a whole repository over the network.
inline constexpr std::chrono::seconds clone_time_limit{600};

// The rules of `git check-ref-format --branch`, without its "@{-N}" shorthand: a name that passes
// can only be taken by git for the name of a branch, never for an option or a revision expression.
bool is_valid_branch_name(std::string_view name);

// Whether a clone URL is https, or http to a loopback host (`plain_http` is then set): the only
// forms clone() lets git use.
bool is_clonable_url(std::string_view url, bool& plain_http);

enum class GitTrouble {
  missing,      // no git on the PATH
  timed_out,    // stopped at the time limit
  not_started,  // the program could not be started
  refused,      // git ran and failed; the message is its own
};

struct GitError {
  GitTrouble trouble;
  std::string message;
};

template <typename T>
using GitResult = std::expected<T, GitError>;

struct GitStatus {
  bool initialized = false;
  std::optional<std::string> branch;  // none when HEAD names no branch
  std::int64_t uncommitted_changes = 0;
};

struct GitBranch {
  std::string name;
  bool current = false;
};

// Turns a git command line (its first element "git") into the argument vector that runs it
// elsewhere, such as on a remote host; git on this machine when there is none.
using GitLauncher = std::function<std::vector<std::string>(const std::vector<std::string>& git_command)>;

class GitFolder {
 public:
  explicit GitFolder(std::filesystem::path folder) : folder_(std::move(folder)) {}
  // A folder of another machine: its git runs through `launcher`.
  GitFolder(std::filesystem::path folder, GitLauncher launcher)
      : folder_(std::move(folder)), launcher_(std::move(launcher)) {}

  // git in `path`, a worktree this repository made with add_worktree, through the worktree's git
  // folder inside this repository: whoever works in the worktree can rewrite its ".git" file, so
  // that file is never read.
  GitResult<GitFolder> linked_worktree(const std::filesystem::path& path) const;

  // Whether the folder is in a git work tree.
  GitResult<bool> is_repository() const;
  // Not initialised when the folder is no repository; otherwise HEAD's branch and the number of
  // changed, added, removed and untracked paths.
  GitResult<GitStatus> status() const;
  // The local branches. The commands below expect a repository and a name that passed
  // is_valid_branch_name.
  GitResult<std::vector<GitBranch>> branches() const;
  GitResult<bool> has_branch(std::string_view name) const;
  GitResult<void> check_out(std::string_view name) const;
  // Creates the branch at HEAD and switches to it; in a repository without commits it names the
  // branch the first commit will start.
  GitResult<void> create_branch(std::string_view name) const;
  GitResult<void> init() const;
  // Clones `url` into `target` (a new folder beside this one) at `branch` when given. Only
  // https may carry it, or plain http when `plain_http` allows it: the other transports git knows
  // run commands (ext::, fd::) or read this machine (file:). `url` must have passed
  // is_clonable_url.
  GitResult<void> clone(std::string_view url, const std::filesystem::path& target,
                        const std::optional<std::string>& branch, bool plain_http) const;

  // What agent runs need: worktrees of their own, snapshots of their work as commits that no
  // branch points to, and the changes between two commits.
  // The commit HEAD names; none in a repository without commits.
  GitResult<std::optional<std::string>> head_commit() const;
  GitResult<bool> has_commit(std::string_view id) const;
  // The first commit of a new repository, with nothing in it.
  GitResult<void> commit_empty(std::string_view message) const;
  // Stages every change (untracked files too) and commits it on the checked-out branch; nothing
  // to commit is no failure.
  GitResult<void> commit_all(std::string_view message) const;
  GitResult<void> add_worktree(const std::filesystem::path& path, std::string_view branch,
                               std::string_view base) const;
  // A worktree of the branch `branch` as it stands, which no other work tree has checked out.
  GitResult<void> add_worktree_of_branch(const std::filesystem::path& path, std::string_view branch) const;
  // A checkout of `base` on no branch: work that is only read leaves no branch behind.
  GitResult<void> add_detached_worktree(const std::filesystem::path& path, std::string_view base) const;
  // Forgets the registrations of worktrees whose folders are gone.
  GitResult<void> prune_worktrees() const;
  // The branch HEAD is on; none when HEAD is detached.
  GitResult<std::optional<std::string>> current_branch() const;
  // The commit a local branch points to; none when there is no such branch.
  GitResult<std::optional<std::string>> branch_commit(std::string_view name) const;
  GitResult<bool> is_ancestor(std::string_view ancestor, std::string_view descendant) const;
  // The work tree (of this repository's own or any of its worktrees) that has `name` checked out.
  GitResult<std::optional<std::filesystem::path>> worktree_of_branch(std::string_view name) const;
  // Stages every change (untracked files too) and commits it on the checked-out branch, written by
  // the app and committed by the user where git knows who that is. False when nothing changed.
  GitResult<bool> commit_work(std::string_view message) const;
  // A merge commit of `tree` with two parents, by the same identities as commit_work().
  GitResult<std::string> commit_merge(std::string_view tree, std::string_view first_parent,
                                      std::string_view second_parent, std::string_view message) const;
  // Whether another local branch holds every commit of branch `name`.
  GitResult<bool> is_merged_elsewhere(std::string_view name) const;
  // Moves a branch to `to`, only when it still points to `from`.
  GitResult<void> move_branch(std::string_view name, std::string_view to, std::string_view from) const;
  // Brings this work tree's index and files from commit `from` to commit `to`, keeping the local
  // changes of files the two do not differ in; refused, with nothing changed, when they would be lost.
  GitResult<void> check_out_change(std::string_view from, std::string_view to) const;
  GitResult<void> remove_worktree(const std::filesystem::path& path) const;
  GitResult<void> delete_branch(std::string_view name) const;
  // Every edit and untracked file of this work tree (the ignored ones aside) as a commit on `parent`.
  GitResult<std::string> snapshot(std::string_view parent, std::string_view message) const;
  // `git diff` between two commits or trees: "--numstat", "--name-status" or "--binary" output.
  GitResult<std::string> diff(std::string_view form, std::string_view from, std::string_view to) const;
  // The three-way merge of commit `theirs` into commit `ours` over their merge base: the merged
  // tree, and the files that conflict.
  struct Merge {
    std::string tree;
    std::vector<std::string> conflicts;
  };
  GitResult<Merge> merge_commits(std::string_view ours, std::string_view theirs) const;
  // Paths with uncommitted changes or untracked, as git status names them.
  GitResult<std::vector<std::string>> changed_paths() const;
  // The files of the HEAD commit, relative to the work tree's top.
  GitResult<std::vector<std::string>> tracked_files() const;
  // Applies a patch file to the work tree only: all of it or, when any part fails, none.
  GitResult<void> apply_patch(const std::filesystem::path& patch) const;
  // Whether the work tree already holds all of the patch: it would apply in reverse.
  GitResult<bool> holds_patch(const std::filesystem::path& patch) const;

 private:
  struct Run {
    int exit_code = -1;  // -1 when git ended by a signal
    std::string output;
    std::string error_output;
  };
  GitResult<Run> run(std::vector<std::string> arguments,
                     std::chrono::seconds time_limit = git_time_limit) const;
  // The `-c` options that make a commit the app's work, committed by the user where git knows them.
  GitResult<std::vector<std::string>> work_identity() const;
  // Runs a command that must succeed.
  GitResult<Run> run_checked(std::vector<std::string> arguments,
                             std::chrono::seconds time_limit = git_time_limit) const;

  std::vector<std::string> command(std::vector<std::string> arguments) const;
  GitResult<Run> execute(std::vector<std::string> argv, std::chrono::seconds time_limit) const;

  std::filesystem::path folder_;
  GitLauncher launcher_;
  // Named on every call when set, so git never looks for the repository from the folder.
  std::optional<std::filesystem::path> git_folder_;
};

}  // namespace kestrune::sidecar
