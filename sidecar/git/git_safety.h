// What keeps the server's git calls from running anything of a repository: a downloaded project,
// or a worktree an agent wrote into, is untrusted, and so are its configuration, hooks and
// attributes. The settings here go on git's command line, where they outrank the repository's own.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sidecar {

// The options before every git subcommand: no fsmonitor, no hooks (their folder is no folder),
// a fixed ssh and pager, no signing program, no recursion into submodules, and no transport
// (a clone allows https again on its own command line).
const std::vector<std::string>& fixed_git_settings();

// `-c` options that empty the program-running entries the repository's own configuration files
// define: filter, textconv, external diff and merge drivers. `listing` is the output of
// `git config --list --show-scope --name-only -z`. None when an entry's name cannot be given on
// git's command line (a "=" in it), so the call must not run.
std::optional<std::vector<std::string>> driver_overrides(std::string_view listing);

// Whether git with `arguments` (what follows the fixed settings) may start a driver of the
// repository's configuration, so that driver_overrides must be read for it first. False only for
// subcommands that touch objects and references alone, never a work tree's files or a merge: a
// status poll or a branch list is then one git process rather than two.
bool may_start_repository_drivers(const std::vector<std::string>& arguments);

// The arguments that list the configuration driver_overrides reads.
const std::vector<std::string>& configuration_listing_arguments();

// This process's environment without the GIT_* variables, which can move the repository, its
// configuration or the programs git starts.
std::vector<std::string> git_environment();

}  // namespace kestrune::sidecar
