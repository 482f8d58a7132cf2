#include "sidecar/git/git_safety.h"

#include <unistd.h>  // environ

#include <algorithm>
#include <cctype>

namespace kestrune::sidecar {

namespace {

std::string git_lowercase(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// The value that disarms `section.<driver>.key`; none for entries that start nothing.
std::optional<std::string_view> disarmed_value(std::string_view section, std::string_view key) {
  if (section == "filter") {
    if (key == "clean" || key == "smudge" || key == "process") return "";
    if (key == "required") return "false";
  } else if (section == "diff") {
    if (key == "textconv" || key == "command") return "";
  } else if (section == "merge") {
    // An empty driver would still be started through the shell; one that fails reports a conflict.
    if (key == "driver") return "false";
  }
  return std::nullopt;
}

bool names(const std::vector<std::string>& arguments, std::size_t from, std::string_view option) {
  return std::find(arguments.begin() + static_cast<std::ptrdiff_t>(from), arguments.end(), option) !=
         arguments.end();
}

// A diff of two commits reads neither the work tree (whose clean filter would run) nor the index,
// and without external diff and textconv it starts nothing else.
bool diff_starts_nothing(const std::vector<std::string>& arguments, std::size_t from) {
  if (!names(arguments, from, "--no-ext-diff") || !names(arguments, from, "--no-textconv")) return false;
  std::size_t revisions = 0;
  for (std::size_t i = from; i < arguments.size() && arguments[i] != "--"; ++i) {
    if (!arguments[i].starts_with('-')) ++revisions;
  }
  return revisions >= 2;
}

}  // namespace

bool may_start_repository_drivers(const std::vector<std::string>& arguments) {
  std::size_t at = 0;
  while (at + 1 < arguments.size() && arguments[at] == "-c") at += 2;
  if (at >= arguments.size()) return true;
  const std::string& subcommand = arguments[at];
  const std::size_t rest = at + 1;
  // Not write-tree: writing the index checks its racily clean entries against their files, through
  // the clean filter.
  for (std::string_view plain : {"rev-parse", "for-each-ref", "show-ref", "symbolic-ref", "merge-base",
                                 "update-ref", "commit-tree", "ls-tree", "config", "init"}) {
    if (subcommand == plain) return false;
  }
  if (subcommand == "cat-file") return !names(arguments, rest, "-e");
  if (subcommand == "worktree")
    return rest >= arguments.size() || (arguments[rest] != "list" && arguments[rest] != "prune");
  if (subcommand == "branch") return !names(arguments, rest, "-D");
  if (subcommand == "diff") return !diff_starts_nothing(arguments, rest);
  return true;
}

const std::vector<std::string>& fixed_git_settings() {
  static const std::vector<std::string> arguments = [] {
    std::vector<std::string> made = {"--no-pager"};
    for (const char* setting :
         {"core.fsmonitor=false", "core.hooksPath=/dev/null", "core.sshCommand=ssh", "core.pager=cat",
          "commit.gpgSign=false", "tag.gpgSign=false", "submodule.recurse=false", "protocol.allow=never"})
      made.insert(made.end(), {"-c", setting});
    return made;
  }();
  return arguments;
}

const std::vector<std::string>& configuration_listing_arguments() {
  static const std::vector<std::string> arguments = {"config", "--list", "--show-scope", "--name-only", "-z"};
  return arguments;
}

std::optional<std::vector<std::string>> driver_overrides(std::string_view listing) {
  std::vector<std::string> overrides;
  // Entries come as scope and name, each ended by a NUL.
  while (!listing.empty()) {
    std::size_t scope_end = listing.find('\0');
    if (scope_end == std::string_view::npos) break;
    std::string_view scope = listing.substr(0, scope_end);
    listing.remove_prefix(scope_end + 1);
    std::size_t name_end = listing.find('\0');
    std::string_view name = listing.substr(0, name_end);
    listing.remove_prefix(name_end == std::string_view::npos ? listing.size() : name_end + 1);
    // The user's own files and git's are trusted; the repository's (and what they include) are not.
    if (scope != "local" && scope != "worktree") continue;
    std::size_t first_dot = name.find('.');
    std::size_t last_dot = name.rfind('.');
    if (first_dot == std::string_view::npos || first_dot == last_dot) continue;
    auto value =
        disarmed_value(git_lowercase(name.substr(0, first_dot)), git_lowercase(name.substr(last_dot + 1)));
    if (!value) continue;
    if (name.find('=') != std::string_view::npos) return std::nullopt;
    overrides.push_back("-c");
    overrides.push_back(std::string(name) + "=" + std::string(*value));
  }
  return overrides;
}

std::vector<std::string> git_environment() {
  std::vector<std::string> environment;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view variable = *entry;
    if (!variable.starts_with("GIT_")) environment.emplace_back(variable);
  }
  return environment;
}

}  // namespace kestrune::sidecar
