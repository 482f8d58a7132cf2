/*
 * Decides which absolute paths of the machine may be seen, and answers a permitted one with a
 * folder's entries or a file's text. machine_roots works out the allowed and the secret places as
 * resolved paths, and machine_path_listing judges each request against them without changing them.
 * The request's own links are resolved first; the result must lie under an allowed root and
 * outside the secret ones before it is opened.
 */
#include "sidecar/files/machine_paths.h"

#include <algorithm>
#include <system_error>

#include "sidecar/files/project_files.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

// Names the candidates of machine_roots by hand, so the two must change together.
constexpr std::string_view outside_roots =
    "That path is outside the allowed roots (home, /tmp, /var/log, /opt).";
constexpr std::string_view holds_secrets =
    "That path holds keys or credentials (of SSH, GnuPG, the agents or this server) and is not opened.";

// Compares whole path parts, not characters: "/tmp/a" is under "/tmp", "/tmpfile" is not. A path
// counts as under itself.
bool is_under(const fs::path& root, const fs::path& path) {
  auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end();
}

bool is_allowed(const fs::path& path, const std::vector<fs::path>& roots) {
  return std::ranges::any_of(roots, [&](const fs::path& root) { return is_under(root, path); });
}

bool is_secret(const fs::path& path, const MachineRoots& roots) {
  return std::ranges::any_of(roots.secret, [&](const fs::path& secret) { return is_under(secret, path); });
}

// The path with its links resolved, as far as it exists.
fs::path resolved(const fs::path& path) {
  std::error_code error;
  fs::path real = fs::weakly_canonical(path, error);
  // When resolving fails, the spelling with "." and ".." worked out is what gets compared.
  return error ? path.lexically_normal() : real;
}

std::unexpected<MachinePathError> path_refusal(MachinePathTrouble trouble, std::string message) {
  return std::unexpected(MachinePathError{trouble, std::move(message)});
}

}  // namespace

MachineRoots machine_roots(const char* home, const fs::path& data_folder) {
  std::vector<fs::path> candidates = {"/tmp", "/var/log", "/opt"};
  if (home != nullptr && *home == '/') candidates.emplace_back(home);
  MachineRoots roots;
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    fs::path real = fs::canonical(candidate, error);
    // The file system's root would allow everything: a home of "/" is no root to allow.
    if (!error && real != real.root_path()) roots.allowed.push_back(real);
  }
  // Made absolute first, because a relative folder would match none of the resolved paths it is
  // compared with.
  if (!data_folder.empty()) roots.secret.push_back(resolved(fs::absolute(data_folder)));
  if (home != nullptr && *home == '/') {
    for (const char* name : {".ssh", ".gnupg", ".claude", ".claude.json", ".codex", ".gemini"}) {
      // Both where a link there leads and the name itself, which a request may spell either way.
      roots.secret.push_back(resolved(fs::path(home) / name));
      roots.secret.push_back(resolved(fs::path(home)) / name);
    }
  }
  return roots;
}

std::expected<nlohmann::json, MachinePathError> machine_path_listing(std::string_view path,
                                                                     const MachineRoots& roots) {
  // System calls stop at NUL, so the checks would judge another path than the one opened.
  if (path.find('\0') != std::string_view::npos)
    return path_refusal(MachinePathTrouble::invalid, "The path holds NUL.");
  fs::path requested(path);
  if (!requested.is_absolute())
    return path_refusal(MachinePathTrouble::invalid, "The path must be absolute.");
  std::error_code error;
  fs::path real = fs::canonical(requested, error);
  // Without a real path only the spelling can be judged: "/tmp/../etc/x" becomes "/etc/x" and is
  // denied, not reported missing.
  if (error) {
    // Whether a path outside the roots exists is no business of the caller's.
    if (!is_allowed(requested.lexically_normal(), roots.allowed))
      return path_refusal(MachinePathTrouble::denied, std::string(outside_roots));
    return path_refusal(MachinePathTrouble::missing, "Path not found.");
  }
  if (!is_allowed(real, roots.allowed))
    return path_refusal(MachinePathTrouble::denied, std::string(outside_roots));
  if (is_secret(real, roots)) return path_refusal(MachinePathTrouble::denied, std::string(holds_secrets));

  if (fs::is_directory(real, error)) {
    nlohmann::json entries = nlohmann::json::array();
    for (fs::directory_iterator it(real, error), end; !error && it != end; it.increment(error)) {
      // The first test catches an entry by its own name, the second by where it leads, so a link
      // elsewhere to ".ssh" is left out too.
      if (is_secret(it->path(), roots) || is_secret(resolved(it->path()), roots)) continue;
      // Kept apart from `error`, which ends the loop: a link that leads nowhere is listed as a
      // file and the listing goes on.
      std::error_code status_error;
      bool directory = it->is_directory(status_error);
      if (entries.size() >= largest_tree) break;
      entries.push_back(
          {{"name", it->path().filename().string()}, {"type", directory ? "directory" : "file"}});
    }
    // A failure midway refuses the whole listing; the entries gathered so far are dropped.
    if (error)
      return path_refusal(MachinePathTrouble::unreadable, "Cannot list the folder: " + error.message() + ".");
    return nlohmann::json{{"type", "directory"}, {"path", real.string()}, {"entries", entries}};
  }
  auto text = read_text_file(real);
  if (!text) return path_refusal(MachinePathTrouble::unreadable, text.error().message);
  return nlohmann::json{{"type", "file"}, {"path", real.string()}, {"content", *text}};
}

}  // namespace kestrune::sidecar
