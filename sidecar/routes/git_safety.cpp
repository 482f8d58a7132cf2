/*
 * Builds the arguments and environment for running git so that programs named in a repository's
 * own configuration are overridden; nothing here starts git. The fixed settings are the same for
 * every repository. The drivers vary, so the caller first runs git with the listing arguments,
 * then hands the output to `driver_overrides` for more `-c` pairs. Git reads `-c` only before the
 * subcommand, so both sets belong there.
 */
#include "sidecar/routes/git_safety.h"

#include <algorithm>
#include <cctype>

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace kestrune::sidecar {

namespace {

// Git ignores case in section and key names, so `Filter.x.CLEAN` must match too. The lambda takes
// `unsigned char` because `std::tolower` is undefined for negative values.
std::string git_lowercase(std::string_view text) {
  std::string lowered(text);
  std::ranges::transform(lowered, lowered.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// The value that disarms `section.<driver>.key`; none for entries that start nothing.
std::optional<std::string_view> disarmed_value(std::string_view section, std::string_view key) {
  // Both arguments must already be lowercase. `required` is turned off along with the commands,
  // since git fails on a required filter that has no command to run.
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

}  // namespace

const std::vector<std::string>& fixed_git_settings() {
  static const std::vector<std::string> arguments = [] {
    std::vector<std::string> made = {"--no-pager"};
    // Settings given with `-c` win over those in configuration files, including the repository's.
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

// An empty list means there is nothing to override; no value means an entry cannot be overridden,
// so callers must keep the two apart.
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
    // The middle part may hold dots itself, hence the first and the last: `filter.a.b.clean`
    // splits into `filter`, `a.b` and `clean`, and yields `filter.a.b.clean=`. A name with fewer
    // than two dots has no driver.
    std::size_t first_dot = name.find('.');
    std::size_t last_dot = name.rfind('.');
    if (first_dot == std::string_view::npos || first_dot == last_dot) continue;
    auto value = disarmed_value(git_lowercase(name.substr(0, first_dot)), git_lowercase(name.substr(last_dot + 1)));
    if (!value) continue;
    // Git splits a `-c` argument at an equals sign, so one inside the name would make the override
    // set a different key.
    if (name.find('=') != std::string_view::npos) return std::nullopt;
    overrides.push_back("-c");
    overrides.push_back(std::string(name) + "=" + std::string(*value));
  }
  return overrides;
}

std::vector<std::string> git_environment() {
  std::vector<std::string> environment;
  // Variables such as `GIT_DIR` would point git at another repository or change its configuration,
  // so the whole prefix is dropped.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view variable = *entry;
    if (!variable.starts_with("GIT_")) environment.emplace_back(variable);
  }
  return environment;
}

}  // namespace kestrune::sidecar
