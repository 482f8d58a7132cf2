/*
 * Turns a relative path from a request into a real path strictly inside a project folder, or into
 * an error text. The spelling is checked first, without touching the disk, and split into parts.
 * Then the parts are walked from the real root, with each link resolved and compared with that
 * root. The walk relies on the first step: since no part is "..", a plain name can only lead
 * downwards.
 */
#include "sidecar/files/confined_path.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>
#include <vector>

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

// Compares whole path components, not characters: /a/bc is not inside /a/b, because "bc" differs
// from "b". Equal paths give false too, since nothing of the path is left after the root.
bool is_inside(const fs::path& root, const fs::path& path) {
  auto [root_end, path_end] = std::mismatch(root.begin(), root.end(), path.begin(), path.end());
  return root_end == root.end() && path_end != path.end();
}

Result<std::vector<std::string>> path_parts(std::string_view relative) {
  if (relative.empty()) return failure("The path is empty.");
  if (relative.find('\0') != std::string_view::npos) return failure("The path must not contain NUL.");
  if (relative.find('\\') != std::string_view::npos) return failure("The path must use \"/\", not \"\\\".");
  if (relative.front() == '/') return failure("The path must be relative to the project folder.");
  // The cast is needed because isalpha is undefined for negative char values, which bytes above
  // 127 can be.
  if (relative.size() >= 2 && relative[1] == ':' && std::isalpha(static_cast<unsigned char>(relative[0])))
    return failure("The path must not start with a drive letter.");
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    std::size_t end = relative.find('/', start);
    std::string_view part = relative.substr(start, end == std::string_view::npos ? end : end - start);
    // Also catches a trailing slash: for "a/" the second round starts at 2, the end of the text,
    // and finds an empty part.
    if (part.empty()) return failure("The path must not hold an empty part.");
    if (part == "." || part == "..") return failure("The path must not hold \".\" or \"..\".");
    parts.emplace_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

}  // namespace

Result<fs::path> confined_path(const fs::path& root, std::string_view relative) {
  auto parts = path_parts(relative);
  if (!parts) return std::unexpected(parts.error());
  std::error_code error;
  // The root's own links are resolved here, so that link targets, which are canonical as well, can
  // be compared with it.
  const fs::path real_root = fs::canonical(root, error);
  if (error || !fs::is_directory(real_root, error)) return failure("The project folder does not exist.");

  // Walks down one part at a time so that each link is judged where it stands; once a part is
  // missing, the rest are plain names that no link can redirect.
  fs::path current = real_root;
  for (std::size_t index = 0; index < parts->size(); ++index) {
    fs::path next = current / (*parts)[index];
    // Looks at the entry itself without following it, so a link is seen as a link. A dangling one
    // therefore counts as existing and fails below in canonical, instead of passing as a new name.
    fs::file_status status = fs::symlink_status(next, error);
    // Only a missing entry may go on. A path that runs through a plain file, such as notes.txt/x,
    // gives "not a directory" and is refused.
    if (error && error != std::errc::no_such_file_or_directory)
      return failure("The path " + std::string(relative) + " cannot be followed: " + error.message() + ".");
    if (!fs::exists(status)) {
      for (std::size_t rest = index; rest < parts->size(); ++rest) current /= (*parts)[rest];
      return current;
    }
    if (fs::is_symlink(status)) {
      fs::path target = fs::canonical(next, error);
      if (error) return failure("The path " + std::string(relative) + " leads through a broken link.");
      // A link to the root itself may stand in the middle: with "here" pointing to the root,
      // here/a.txt becomes a.txt in the root. Ending on such a link is refused after the loop.
      if (target != real_root && !is_inside(real_root, target))
        return failure("The path " + std::string(relative) + " leads outside the project folder.");
      next = target;
    }
    current = next;
  }
  if (current == real_root)
    return failure("The path " + std::string(relative) + " names the project folder itself.");
  return current;
}

}  // namespace kestrune::sidecar
