// Folders and files of the machine outside any project (the browse panel, the folder picker):
// only under a few roots, judged after ".." and links are resolved, so a link cannot lead out.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sidecar {

enum class MachinePathTrouble {
  invalid,     // not an absolute path, or holds NUL
  denied,      // outside the allowed roots
  missing,     // nothing there
  unreadable,  // too large, not text, or the system refused
};

struct MachinePathError {
  MachinePathTrouble trouble;
  std::string message;
};

struct MachineRoots {
  // The home folder (when `home` names one), /tmp, /var/log and /opt, each with its links resolved.
  std::vector<std::filesystem::path> allowed;
  // Below them, what is never listed or opened: the server's own data folder (its keys, tokens
  // and records), SSH and GnuPG keys, and the agents' credentials.
  std::vector<std::filesystem::path> secret;
};

MachineRoots machine_roots(const char* home, const std::filesystem::path& data_folder);

// A folder as {type:"directory", path, entries:[{name, type}]}, a file as {type:"file", path,
// content} when it is UTF-8 text of at most 5 MiB. `path` in the answer is the resolved one.
std::expected<nlohmann::json, MachinePathError> machine_path_listing(std::string_view path,
                                                                     const MachineRoots& roots);

}  // namespace kestrune::sidecar
