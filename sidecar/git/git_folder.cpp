/*
 * Each git operation builds an argument list and hands it to run(), or to run_checked() when a
 * nonzero exit is a failure rather than an answer. run() may first list the repository's
 * configuration to switch off its drivers, then command() adds the options common to all calls and
 * execute() starts the process and captures its output. Results come back as values or a GitError,
 * and callers here pass an error on unchanged. The methods change no member of the object; what
 * instances share is two process-wide tables of mutexes, one for worktree changes and one for
 * staging. Names, ids and URLs reach git as given, so the validators near the top have to be
 * applied by the caller beforehand.
 */
#include "sidecar/git/git_folder.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>

#include "platform/subprocess.h"
#include "sidecar/accounts/sign_in_settings.h"
#include "sidecar/git/git_safety.h"
#include "sidecar/system/program_search.h"
#include "sidecar/text/text_values.h"

namespace kestrune::sidecar {

namespace {

constexpr std::size_t longest_branch_name = 250;
constexpr std::string_view branch_prefix = "refs/heads/";

// The full ref keeps git from picking a tag or remote branch of the same short name: "main"
// becomes "refs/heads/main".
std::string branch_ref(std::string_view name) { return std::string(branch_prefix) + std::string(name); }

// The returned views point into `text`, so the string behind it must outlive them. A final newline
// adds no empty line, but blank lines inside are kept: "a\n\nb\n" gives "a", "" and "b". Empty
// text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// `git worktree prune` takes a worktree that `git worktree add` is still making for stale and
// removes its record, so the server's own changes to a repository's worktrees go one at a time.
std::unique_lock<std::mutex> hold_worktrees_of(const std::filesystem::path& repository) {
  // `guard` protects only the table and is released before the wait on the repository's own mutex,
  // so a slow change in one repository does not hold up another.
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>, std::less<>> locks;
  std::mutex* lock = nullptr;
  {
    std::lock_guard held(guard);
    // The key is the path's normalised text: "/p/./a" and "/p/a" share a mutex, but symbolic links
    // are not resolved.
    auto& entry = locks[repository.lexically_normal().string()];
    // Entries are never erased and each mutex sits on the heap, so the pointer taken here stays
    // valid after `guard` is released and the map grows.
    if (!entry) entry = std::make_unique<std::mutex>();
    lock = entry.get();
  }
  return std::unique_lock(*lock);
}

}  // namespace

bool is_valid_branch_name(std::string_view name) {
  if (name.empty() || name.size() > longest_branch_name) return false;
  if (name.front() == '-' || name == "HEAD" || name == "@") return false;
  // Refusing a leading or trailing slash here, and "//" just below, is what guarantees that no
  // component in the last loop is empty.
  if (name.front() == '/' || name.back() == '/' || name.back() == '.') return false;
  for (std::string_view forbidden : {"..", "//", "@{", "\\"}) {
    if (name.find(forbidden) != std::string_view::npos) return false;
  }
  // The bytes are taken as unsigned so that those of UTF-8 names, 0x80 and above, do not turn
  // negative and fall under the 0x20 test. Such names are accepted.
  bool plain = std::ranges::none_of(name, [](unsigned char c) {
    return c < 0x20 || c == 0x7f ||
           std::string_view(" ~^:?*[").find(static_cast<char>(c)) != std::string_view::npos;
  });
  if (!plain) return false;
  // Checks each part between slashes, since git keeps refs as paths: "feature/.x" and "a.lock/b"
  // both fail although the name as a whole starts and ends acceptably.
  std::string_view rest = name;
  for (;;) {
    std::size_t slash = rest.find('/');
    std::string_view component = rest.substr(0, slash);
    // front() needs a non-empty component, which the slash checks above ensure; loosening them
    // would make this undefined behaviour.
    if (component.front() == '.' || component.ends_with(".lock")) return false;
    if (slash == std::string_view::npos) return true;
    rest.remove_prefix(slash + 1);
  }
}

// `plain_http` is written only when the result is true; on false it keeps whatever the caller had
// in it.
bool is_clonable_url(std::string_view url, bool& plain_http) {
  if (url.size() > 2000) return false;
  if (std::ranges::any_of(url, [](unsigned char c) { return c <= 0x20 || c == 0x7f || c == '\\'; }))
    return false;
  std::size_t scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::size_t path_start = url.find('/', scheme_end + 3);
  std::string_view origin = url.substr(0, path_start);
  std::optional<std::string> checked = secure_origin(origin);
  // A bare origin, with or without its final slash, names no repository, so at least one character
  // must follow that slash.
  if (!checked || path_start == std::string_view::npos || path_start + 1 >= url.size()) return false;
  plain_http = origin.starts_with("http://");
  return true;
}

// Everything added here is an option of git itself and must stand before the subcommand.
// `arguments` may begin with further `-c` pairs for the same reason, followed by the subcommand:
// {"status"} becomes git --no-optional-locks, the fixed settings, -C folder, status.
std::vector<std::string> GitFolder::command(std::vector<std::string> arguments) const {
  // Background reads must not take the index lock from under the user's own git commands.
  std::vector<std::string> argv = {"git", "--no-optional-locks"};
  argv.insert(argv.end(), fixed_git_settings().begin(), fixed_git_settings().end());
  argv.insert(argv.end(), {"-C", folder_.string()});
  // Naming the git folder turns off git's own search for it, so the work tree has to be named as
  // well.
  if (git_folder_)
    argv.insert(argv.end(), {"--git-dir=" + git_folder_->string(), "--work-tree=" + folder_.string()});
  argv.insert(argv.end(), std::make_move_iterator(arguments.begin()),
              std::make_move_iterator(arguments.end()));
  return argv;
}

// An error from here means git gave no usable result: not found, not started or timed out. A
// nonzero exit is still a Run, and judging it is left to the callers.
GitResult<GitFolder::Run> GitFolder::execute(std::vector<std::string> argv,
                                             std::chrono::seconds time_limit) const {
  platform::CaptureOptions options;
  options.timeout = time_limit;
  // With a launcher the git program is found wherever the command ends up, so neither the local
  // PATH lookup nor the local environment settings apply. The time limit still covers the local
  // process that the launcher's command starts.
  if (launcher_) {
    argv = launcher_(argv);
  } else {
    auto program = find_executable("git", search_path());
    if (!program) return std::unexpected(GitError{GitTrouble::missing, "git was not found on the PATH."});
    // Only the program name is replaced by the path found; the rest of the vector stays as
    // command() built it.
    argv.front() = *program;
    options.environment = git_environment();
  }
  auto captured = platform::run_and_capture(argv, options);
  if (!captured) return std::unexpected(GitError{GitTrouble::not_started, captured.error()});
  if (captured->timed_out) {
    return std::unexpected(
        GitError{GitTrouble::timed_out,
                 "git did not finish within " + std::to_string(time_limit.count()) + " seconds."});
  }
  // A process ended by a signal has no exit code and is given -1, which run_checked() treats as a
  // failure like any other nonzero code.
  return Run{captured->status.code.value_or(-1), std::move(captured->standard_output),
             std::move(captured->standard_error)};
}

// A nonzero exit of the requested command is returned as a Run, for callers that read the code as
// an answer. When the configuration has to be listed first, two processes run one after the other,
// each with its own limit, so the call can last longer than `time_limit`.
GitResult<GitFolder::Run> GitFolder::run(std::vector<std::string> arguments,
                                         std::chrono::seconds time_limit) const {
  if (!may_start_repository_drivers(arguments)) return execute(command(std::move(arguments)), time_limit);
  // The drivers a repository's configuration defines have names of its choosing, so they are
  // read before each call that could start one and emptied on its command line.
  auto listed = execute(command(configuration_listing_arguments()), git_time_limit);
  if (!listed) return std::unexpected(listed.error());
  // Without a readable listing it is unknown which drivers to empty, so the requested command is
  // not started at all.
  if (listed->exit_code != 0) {
    std::string message = trimmed(listed->error_output);
    return std::unexpected(
        GitError{GitTrouble::refused, message.empty() ? "git could not read the configuration." : message});
  }
  auto overrides = driver_overrides(listed->output);
  if (!overrides) {
    return std::unexpected(GitError{GitTrouble::refused,
                                    "The repository's configuration names a program by a name that "
                                    "cannot be switched off, so git is not run on it."});
  }
  // The overrides go first because they are options of git and have no effect in that role after
  // the subcommand.
  overrides->insert(overrides->end(), std::make_move_iterator(arguments.begin()),
                    std::make_move_iterator(arguments.end()));
  return execute(command(std::move(*overrides)), time_limit);
}

// The worktree's record is located from this repository's side, in its common git folder. For
// `path` /w/run1 and common folder /p/.git that is /p/.git/worktrees/run1. The returned object
// names this folder on each call and keeps the same launcher.
GitResult<GitFolder> GitFolder::linked_worktree(const std::filesystem::path& path) const {
  auto common = run_checked({"rev-parse", "--path-format=absolute", "--git-common-dir"});
  if (!common) return std::unexpected(common.error());
  // git names a worktree's folder after the worktree's own, adding a number only when that is taken.
  std::filesystem::path git_folder =
      std::filesystem::path(trimmed(common->output)) / "worktrees" / path.filename();
  // The record's "gitdir" file holds the path of the worktree's ".git" file, so its parent must be
  // `path`. This catches the case where git added a number to the name: the folder found then
  // belongs to another worktree and is refused. With a launcher the record may be on another
  // machine, where a local read would mean nothing, so the check is left out.
  if (!launcher_) {
    std::error_code error;
    std::ifstream file(git_folder / "gitdir");
    std::string line;
    std::getline(file, line);
    std::filesystem::path recorded(line);
    // A missing or unreadable record leaves `recorded` empty. The error code overload of
    // equivalent() gives false rather than throwing when either path does not exist.
    if (recorded.empty() || !std::filesystem::equivalent(recorded.parent_path(), path, error))
      return std::unexpected(
          GitError{GitTrouble::refused, path.string() + " is no worktree of this repository."});
  }
  GitFolder worktree(path, launcher_);
  worktree.git_folder_ = std::move(git_folder);
  return worktree;
}

// Turns a nonzero exit into GitTrouble::refused, with git's own error text or, when git printed
// none, the exit code. Errors from run() pass through with their own trouble value.
GitResult<GitFolder::Run> GitFolder::run_checked(std::vector<std::string> arguments,
                                                 std::chrono::seconds time_limit) const {
  auto ran = run(std::move(arguments), time_limit);
  if (!ran || ran->exit_code == 0) return ran;
  std::string message = trimmed(ran->error_output);
  if (message.empty()) message = "git failed with exit code " + std::to_string(ran->exit_code) + ".";
  return std::unexpected(GitError{GitTrouble::refused, std::move(message)});
}

// Both tests are needed: outside a repository git exits nonzero, while inside a ".git" folder it
// succeeds and prints "false".
GitResult<bool> GitFolder::is_repository() const {
  auto ran = run({"rev-parse", "--is-inside-work-tree"});
  if (!ran) return std::unexpected(ran.error());
  return ran->exit_code == 0 && trimmed(ran->output) == "true";
}

GitResult<GitStatus> GitFolder::status() const {
  auto repository = is_repository();
  if (!repository) return std::unexpected(repository.error());
  // Asked separately so that a plain folder gives a default GitStatus, not the failure that `git
  // status` would report for it.
  if (!*repository) return GitStatus{};
  // Porcelain paths with unusual characters come quoted, so every entry is one line.
  auto ran = run_checked({"status", "--porcelain=v2", "--branch", "--ignore-submodules=dirty"});
  if (!ran) return std::unexpected(ran.error());
  GitStatus status{true, std::nullopt, 0};
  for (std::string_view line : lines_of(ran->output)) {
    if (line.starts_with("# branch.head ")) {
      // 14 is the length of "# branch.head ". In a repository without commits git still names the
      // branch here, so `branch` can be set before any commit exists.
      std::string_view head = line.substr(14);
      if (head != "(detached)") status.branch = std::string(head);
    } else if (!line.empty() && !line.starts_with('#')) {
      ++status.uncommitted_changes;
    }
  }
  return status;
}

GitResult<std::vector<GitBranch>> GitFolder::branches() const {
  // The format prints one marker character, "*" for the checked-out branch and a space for others,
  // directly before the full ref. "*refs/heads/main" thus gives the name "main" with `current`
  // true.
  auto ran = run_checked({"for-each-ref", "--format=%(HEAD)%(refname)", "--", std::string(branch_prefix)});
  if (!ran) return std::unexpected(ran.error());
  std::vector<GitBranch> branches;
  for (std::string_view line : lines_of(ran->output)) {
    if (line.size() < 1 + branch_prefix.size() || line.substr(1, branch_prefix.size()) != branch_prefix)
      continue;
    branches.push_back({std::string(line.substr(1 + branch_prefix.size())), line.front() == '*'});
  }
  return branches;
}

// Any nonzero exit counts as no such branch; only a failure to run git is an error.
GitResult<bool> GitFolder::has_branch(std::string_view name) const {
  auto ran = run({"show-ref", "--verify", "--quiet", "--", branch_ref(name)});
  if (!ran) return std::unexpected(ran.error());
  return ran->exit_code == 0;
}

GitResult<void> GitFolder::check_out(std::string_view name) const {
  // --no-guess: a name that is no local branch must not make one from a remote's.
  auto ran = run_checked({"switch", "--quiet", "--no-guess", "--", std::string(name)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

GitResult<void> GitFolder::create_branch(std::string_view name) const {
  // --create fails when the branch already exists, so an existing one is never reset.
  auto ran = run_checked({"switch", "--quiet", "--create", std::string(name)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

GitResult<void> GitFolder::init() const {
  auto ran = run_checked({"init", "--quiet"});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

namespace {

// Commits the stand-in makes for its own bookkeeping; the user's git identity is not needed for them.
const std::vector<std::string> bookkeeping_identity = {"-c", "user.name=Kestrune", "-c",
                                                       "user.email=kestrune@localhost"};

// The identity goes in front because `-c` is an option of git itself and must come before "commit"
// or "commit-tree".
std::vector<std::string> with_identity(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), bookkeeping_identity.begin(), bookkeeping_identity.end());
  return arguments;
}

}  // namespace

GitResult<std::vector<std::string>> GitFolder::work_identity() const {
  // Written by the app; committed by the user, whose name the history shows beside it.
  std::vector<std::string> identity = {"-c", "author.name=Kestrune", "-c", "author.email=kestrune@localhost"};
  // Both values are needed for a committer. If either is missing the app stands in for the whole
  // identity, and the loop stops so that the options are added once. With a name set but no email,
  // the second pass adds them.
  for (std::string_view key : {"user.name", "user.email"}) {
    auto known = run({"config", "--get", std::string(key)});
    if (!known) return std::unexpected(known.error());
    if (known->exit_code != 0 || trimmed(known->output).empty()) {
      identity.insert(identity.end(),
                      {"-c", "committer.name=Kestrune", "-c", "committer.email=kestrune@localhost"});
      break;
    }
  }
  return identity;
}

GitResult<std::optional<std::string>> GitFolder::head_commit() const {
  // "^{commit}" makes git check that HEAD leads to a commit. In a repository without commits that
  // fails quietly, which becomes an empty optional, not an error.
  auto ran = run({"rev-parse", "--verify", "--quiet", "HEAD^{commit}"});
  if (!ran) return std::unexpected(ran.error());
  if (ran->exit_code != 0) return std::nullopt;
  return trimmed(ran->output);
}

GitResult<bool> GitFolder::has_commit(std::string_view id) const {
  // The suffix makes an id that exists but names a tree or blob count as absent; the id of an
  // annotated tag is followed to its commit.
  auto ran = run({"cat-file", "-e", std::string(id) + "^{commit}"});
  if (!ran) return std::unexpected(ran.error());
  return ran->exit_code == 0;
}

GitResult<void> GitFolder::commit_empty(std::string_view message) const {
  // Without --allow-empty git refuses a commit that changes nothing.
  auto ran = run_checked(with_identity({"commit", "--quiet", "--allow-empty", "-m", std::string(message)}));
  if (!ran) return std::unexpected(ran.error());
  return {};
}

namespace {

// Staging takes the folder's index lock; two requests at once (a diff's file list and a file's
// hunks, or a save beside them) would fail on it, so a folder is staged one request at a time.
// Other folders (other runs' worktrees) go on meanwhile.
std::shared_ptr<std::mutex> staging_mutex(const std::filesystem::path& folder) {
  static std::mutex guard;
  static std::map<std::string, std::weak_ptr<std::mutex>, std::less<>> mutexes;
  std::lock_guard lock(guard);
  // Drops folders nobody is staging any more. It runs before the reference below is taken, which
  // an erase could otherwise leave dangling.
  std::erase_if(mutexes, [](const auto& entry) { return entry.second.expired(); });
  std::weak_ptr<std::mutex>& known = mutexes[folder.lexically_normal().string()];
  std::shared_ptr<std::mutex> mutex = known.lock();
  if (!mutex) {
    mutex = std::make_shared<std::mutex>();
    known = mutex;
  }
  return mutex;
}

}  // namespace

GitResult<void> GitFolder::commit_all(std::string_view message) const {
  // The lock spans the staging, the check and the commit, so another request using this mutex
  // cannot alter the index between them.
  auto mutex = staging_mutex(folder_);
  std::lock_guard staging(*mutex);
  if (auto staged = run_checked({"add", "--all"}); !staged) return std::unexpected(staged.error());
  auto staged_changes = run({"diff", "--cached", "--quiet", "--no-ext-diff", "--no-textconv"});
  if (!staged_changes) return std::unexpected(staged_changes.error());
  // Exit code 0 means the index equals HEAD. Returning here keeps `git commit` from failing for
  // want of changes.
  if (staged_changes->exit_code == 0) return {};
  auto ran = run_checked(with_identity({"commit", "--quiet", "--no-verify", "-m", std::string(message)}));
  if (!ran) return std::unexpected(ran.error());
  return {};
}

GitResult<bool> GitFolder::commit_work(std::string_view message) const {
  // The identity is read before the lock is taken, as reading configuration does not touch the
  // index.
  auto identity = work_identity();
  if (!identity) return std::unexpected(identity.error());
  auto mutex = staging_mutex(folder_);
  std::lock_guard staging(*mutex);
  if (auto staged = run_checked({"add", "--all"}); !staged) return std::unexpected(staged.error());
  auto staged_changes = run({"diff", "--cached", "--quiet"});
  if (!staged_changes) return std::unexpected(staged_changes.error());
  if (staged_changes->exit_code == 0) return false;
  std::vector<std::string> arguments = std::move(*identity);
  // The identity options already fill the front of the vector, so the subcommand is appended
  // behind them.
  arguments.insert(arguments.end(), {"commit", "--quiet", "--no-verify", "-m", std::string(message)});
  if (auto ran = run_checked(std::move(arguments)); !ran) return std::unexpected(ran.error());
  return true;
}

// commit-tree only writes a commit object and touches no index, file or branch, so no staging lock
// is taken. The id returned is on no branch until one is moved to it, for instance with
// move_branch(). The order of the parents is kept in the commit.
GitResult<std::string> GitFolder::commit_merge(std::string_view tree, std::string_view first_parent,
                                               std::string_view second_parent,
                                               std::string_view message) const {
  auto identity = work_identity();
  if (!identity) return std::unexpected(identity.error());
  std::vector<std::string> arguments = std::move(*identity);
  arguments.insert(arguments.end(), {"commit-tree", std::string(tree), "-p", std::string(first_parent), "-p",
                                     std::string(second_parent), "-m", std::string(message)});
  auto ran = run_checked(std::move(arguments));
  if (!ran) return std::unexpected(ran.error());
  return trimmed(ran->output);
}

GitResult<void> GitFolder::add_worktree(const std::filesystem::path& path, std::string_view branch,
                                        std::string_view base) const {
  // `held` is not used again but keeps the repository's worktree lock until the method returns,
  // after git has ended.
  auto held = hold_worktrees_of(folder_);
  auto ran = run_checked(
      {"worktree", "add", "--quiet", "-b", std::string(branch), "--", path.string(), std::string(base)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

GitResult<void> GitFolder::add_worktree_of_branch(const std::filesystem::path& path,
                                                  std::string_view branch) const {
  auto ran = run_checked({"worktree", "add", "--quiet", "--", path.string(), std::string(branch)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

GitResult<void> GitFolder::add_detached_worktree(const std::filesystem::path& path,
                                                 std::string_view base) const {
  auto held = hold_worktrees_of(folder_);
  auto ran = run_checked({"worktree", "add", "--quiet", "--detach", "--", path.string(), std::string(base)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

GitResult<void> GitFolder::prune_worktrees() const {
  auto held = hold_worktrees_of(folder_);
  auto ran = run_checked({"worktree", "prune"});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

GitResult<std::optional<std::string>> GitFolder::current_branch() const {
  // Reads the name HEAD holds without resolving it, so a branch with no commits yet is still
  // reported while head_commit() gives none. "refs/heads/feature/x" becomes "feature/x".
  auto ran = run({"symbolic-ref", "--quiet", "HEAD"});
  if (!ran) return std::unexpected(ran.error());
  std::string ref = trimmed(ran->output);
  if (ran->exit_code != 0 || !ref.starts_with(branch_prefix)) return std::nullopt;
  return ref.substr(branch_prefix.size());
}

GitResult<std::optional<std::string>> GitFolder::branch_commit(std::string_view name) const {
  auto ran = run({"rev-parse", "--verify", "--quiet", branch_ref(name) + "^{commit}"});
  if (!ran) return std::unexpected(ran.error());
  if (ran->exit_code != 0) return std::nullopt;
  return trimmed(ran->output);
}

// Git answers by exit code: 0 for yes, 1 for no, and higher for failures such as an unknown
// commit, which must not be taken for a no. A commit counts as its own ancestor.
GitResult<bool> GitFolder::is_ancestor(std::string_view ancestor, std::string_view descendant) const {
  auto ran = run({"merge-base", "--is-ancestor", std::string(ancestor), std::string(descendant)});
  if (!ran) return std::unexpected(ran.error());
  if (ran->exit_code > 1) {
    std::string message = trimmed(ran->error_output);
    return std::unexpected(
        GitError{GitTrouble::refused, message.empty() ? "git merge-base failed." : message});
  }
  return ran->exit_code == 0;
}

GitResult<std::optional<std::filesystem::path>> GitFolder::worktree_of_branch(std::string_view name) const {
  auto ran = run_checked({"worktree", "list", "--porcelain"});
  if (!ran) return std::unexpected(ran.error());
  std::string wanted = "branch " + branch_ref(name);
  std::optional<std::filesystem::path> folder;
  // The listing has a block per work tree: a "worktree" line with its path, then its details,
  // among them "branch" when one is checked out. Remembering the latest path is therefore enough
  // to know whose branch line matched. Detached work trees have no such line and are passed over.
  for (std::string_view line : lines_of(ran->output)) {
    if (line.starts_with("worktree ")) folder = std::filesystem::path(std::string(line.substr(9)));
    if (line == wanted && folder) return folder;
  }
  return std::nullopt;
}

GitResult<bool> GitFolder::is_merged_elsewhere(std::string_view name) const {
  auto ran = run_checked({"for-each-ref", "--format=%(refname)", "--contains", branch_ref(name) + "^{commit}",
                          "--", std::string(branch_prefix)});
  if (!ran) return std::unexpected(ran.error());
  // A branch contains its own tip, so the listing includes it and it has to be left out. Another
  // branch at the very same commit does count.
  std::string own = branch_ref(name);
  return std::ranges::any_of(lines_of(ran->output),
                             [&](std::string_view ref) { return !ref.empty() && ref != own; });
}

GitResult<void> GitFolder::move_branch(std::string_view name, std::string_view to,
                                       std::string_view from) const {
  // The last argument is the expected old value: git compares and updates under the ref's lock, so
  // a commit made on the branch meanwhile causes a refusal instead of being dropped. Only the ref
  // moves; a work tree with the branch checked out keeps its index and files until
  // check_out_change() brings them along.
  auto ran = run_checked({"update-ref", "-m", "kestrune: merge approved work", branch_ref(name),
                          std::string(to), std::string(from)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

GitResult<void> GitFolder::check_out_change(std::string_view from, std::string_view to) const {
  // The two-tree form of read-tree updates the index and, with -u, the files. It does not move
  // HEAD or a branch; that is a separate step.
  auto ran = run_checked({"read-tree", "-m", "-u", std::string(from), std::string(to)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

GitResult<void> GitFolder::remove_worktree(const std::filesystem::path& path) const {
  auto held = hold_worktrees_of(folder_);
  // --force removes the folder even with modified or untracked files in it, so work worth keeping
  // must be committed or taken by snapshot() first. The branch itself stays.
  auto ran = run_checked({"worktree", "remove", "--force", "--", path.string()});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

GitResult<void> GitFolder::delete_branch(std::string_view name) const {
  // -D deletes the branch even if its commits are merged nowhere, which is_merged_elsewhere() can
  // tell beforehand. Git refuses while a work tree has the branch checked out, so that worktree
  // has to go first.
  auto ran = run_checked({"branch", "--quiet", "-D", "--", std::string(name)});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

// Stages everything, writes the index as a tree and wraps the tree in a commit. HEAD and the
// branches stay where they are, but the changes remain staged afterwards. A commit is made even
// when nothing differs from `parent`.
GitResult<std::string> GitFolder::snapshot(std::string_view parent, std::string_view message) const {
  auto mutex = staging_mutex(folder_);
  // Held from staging to write-tree, because the tree is whatever the index contains at that
  // moment.
  std::lock_guard staging(*mutex);
  if (auto staged = run_checked({"add", "--all"}); !staged) return std::unexpected(staged.error());
  auto tree = run_checked({"write-tree"});
  if (!tree) return std::unexpected(tree.error());
  auto commit = run_checked(with_identity(
      {"commit-tree", trimmed(tree->output), "-p", std::string(parent), "-m", std::string(message)}));
  if (!commit) return std::unexpected(commit.error());
  return trimmed(commit->output);
}

GitResult<std::string> GitFolder::diff(std::string_view form, std::string_view from,
                                       std::string_view to) const {
  // The closing "--" makes git read both arguments before it as revisions, never as file names. -M
  // reports a moved file as a rename instead of a deletion and an addition.
  auto ran = run_checked({"diff", "--no-color", "--no-ext-diff", "--no-textconv", "-M", std::string(form),
                          std::string(from), std::string(to), "--"});
  if (!ran) return std::unexpected(ran.error());
  // Returned untrimmed: a patch needs its final newline to be applied again.
  return std::move(ran->output);
}

// Merges inside the object store without touching the index or the files. The resulting tree can
// be passed to commit_merge(); after a conflict it is still filled in, with conflict markers in
// the text files, so `conflicts` has to be checked first.
GitResult<GitFolder::Merge> GitFolder::merge_commits(std::string_view ours, std::string_view theirs) const {
  auto ran = run(
      {"merge-tree", "--write-tree", "--name-only", "--no-messages", std::string(ours), std::string(theirs)});
  if (!ran) return std::unexpected(ran.error());
  // 0: merged cleanly; 1: merged with conflicts, their files listed after the tree.
  if (ran->exit_code != 0 && ran->exit_code != 1) {
    std::string message = trimmed(ran->error_output);
    return std::unexpected(
        GitError{GitTrouble::refused, message.empty() ? "git merge-tree failed." : message});
  }
  auto lines = lines_of(ran->output);
  Merge merge;
  if (!lines.empty()) merge.tree = std::string(lines.front());
  // The first line is the tree id and the conflicting files follow up to an empty line. Names
  // already in the list are skipped, so each file appears once.
  for (std::size_t i = 1; i < lines.size() && !lines[i].empty(); ++i) {
    if (std::ranges::find(merge.conflicts, lines[i]) == merge.conflicts.end())
      merge.conflicts.emplace_back(lines[i]);
  }
  // Keeps the rule that an empty `conflicts` means a clean merge, even if git reported a conflict
  // without naming a file.
  if (ran->exit_code == 1 && merge.conflicts.empty()) merge.conflicts.push_back("(unknown file)");
  return merge;
}

GitResult<std::vector<std::string>> GitFolder::tracked_files() const {
  // With -z the names end in a NUL byte and are not quoted, so unusual characters and even
  // newlines come through unchanged. In a repository without commits HEAD names nothing and the
  // call is refused.
  auto ran = run_checked({"ls-tree", "-r", "-z", "--name-only", "HEAD"});
  if (!ran) return std::unexpected(ran.error());
  std::vector<std::string> files;
  std::string_view rest = ran->output;
  while (!rest.empty()) {
    std::size_t end = rest.find('\0');
    if (end == std::string_view::npos) end = rest.size();
    if (end > 0) files.emplace_back(rest.substr(0, end));
    // The minimum covers a last name without a closing NUL, where end + 1 would be one past what
    // is left.
    rest.remove_prefix(std::min(rest.size(), end + 1));
  }
  return files;
}

GitResult<std::vector<std::string>> GitFolder::changed_paths() const {
  // --untracked-files=all names each file in a new folder, where git would by default list just
  // the folder.
  auto ran = run_checked({"status", "--porcelain=v1", "--untracked-files=all", "--ignore-submodules=dirty"});
  if (!ran) return std::unexpected(ran.error());
  std::vector<std::string> paths;
  for (std::string_view line : lines_of(ran->output)) {
    if (line.size() < 4) continue;
    // A line is two status letters, a space and the path. For "R  a.txt -> b.txt" the path starts
    // as "a.txt -> b.txt"; the arrow is at 5, so 9 characters are dropped and the new name "b.txt"
    // remains.
    std::string_view path = line.substr(3);
    if (std::size_t arrow = path.find(" -> "); arrow != std::string_view::npos) path.remove_prefix(arrow + 4);
    paths.emplace_back(path);
  }
  return paths;
}

GitResult<void> GitFolder::apply_patch(const std::filesystem::path& patch) const {
  // Git runs inside the folder, so a relative patch path is looked up from there and not from this
  // process's directory.
  auto ran = run_checked({"apply", "--whitespace=nowarn", "--", patch.string()});
  if (!ran) return std::unexpected(ran.error());
  return {};
}

GitResult<bool> GitFolder::holds_patch(const std::filesystem::path& patch) const {
  // --check only tests and changes no file. Any nonzero exit gives false, so a patch that git
  // cannot read also counts as not held.
  auto ran = run({"apply", "--check", "--reverse", "--whitespace=nowarn", "--", patch.string()});
  if (!ran) return std::unexpected(ran.error());
  return ran->exit_code == 0;
}

GitResult<void> GitFolder::clone(std::string_view url, const std::filesystem::path& target,
                                 const std::optional<std::string>& branch, bool plain_http) const {
  // Told on the command line, so no configuration of the user's can widen it; no credential
  // helper or prompt is asked, since nobody is there to answer.
  std::vector<std::string> arguments = {"-c", "protocol.allow=never", "-c", "protocol.https.allow=always"};
  if (plain_http) arguments.insert(arguments.end(), {"-c", "protocol.http.allow=always"});
  arguments.insert(arguments.end(),
                   {"-c", "credential.helper=", "-c", "core.askPass=/bin/false", "clone", "--quiet"});
  if (branch) arguments.insert(arguments.end(), {"--branch", *branch});
  // A relative `target` is taken from folder_, where git is started. The "--" keeps the URL and
  // the path from being read as options.
  arguments.insert(arguments.end(), {"--", std::string(url), target.string()});
  // The longer limit replaces the default, which a transfer over the network could easily exceed.
  auto ran = run_checked(std::move(arguments), clone_time_limit);
  if (!ran) return std::unexpected(ran.error());
  return {};
}

}  // namespace kestrune::sidecar
