/*
 * Reads a page file under the root folder whole into memory, and gives nothing when it is missing,
 * outside the root or not a regular file.
 */
#include <algorithm>
#include <fstream>
#include <iterator>

#include "sidecar/http/page_source.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

std::optional<std::string> FolderPageSource::read(std::string_view relative_path) const {
  std::error_code error;
  // Resolved on every read: the front end may be built while the server runs.
  fs::path root = fs::canonical(root_, error);
  if (error) return std::nullopt;
  fs::path file = fs::canonical(root / fs::path(relative_path), error);
  if (error) return std::nullopt;
  // Links and ".." are resolved by now, and whole path parts are compared: under root /srv/ui, the
  // file /srv/ui-old/a differs at "ui" and is refused.
  auto [root_end, file_position] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (root_end != root.end()) return std::nullopt;
  if (!fs::is_regular_file(file, error)) return std::nullopt;

  std::ifstream stream(file, std::ios::binary);
  if (!stream) return std::nullopt;
  std::string content((std::istreambuf_iterator<char>(stream)), std::istreambuf_iterator<char>());
  if (stream.bad()) return std::nullopt;
  return content;
}

}  // namespace kestrune::sidecar
