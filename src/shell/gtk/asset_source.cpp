/*
 * Turns a request path into the bytes of a file below one folder. The returned closure maps the
 * path to a key, tries a fixed list of candidates in order and answers with the first that can be
 * read, so the content type follows the candidate that matched and not the request. The root is
 * resolved once, up front, because the containment check compares it with resolved paths.
 */
#include "shell/gtk/asset_source.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <system_error>

#include "manifest/asset_table.h"

namespace kestrune::shell::gtk {
namespace {

// Compares whole components, so "/srv/app2" is not within "/srv/app", which a plain text prefix
// test would accept.
bool is_within(const std::filesystem::path& root, const std::filesystem::path& candidate) {
  auto candidate_it = candidate.begin();
  for (auto root_it = root.begin(); root_it != root.end(); ++root_it, ++candidate_it) {
    if (candidate_it == candidate.end() || *root_it != *candidate_it) return false;
  }
  return true;
}

// The file's bytes under a key such as "/assets/app.js".
std::optional<std::string> read_key(const std::filesystem::path& root, std::string_view key) {
  if (key.empty() || key.front() != '/' || key.find('\0') != std::string_view::npos) return std::nullopt;
  std::filesystem::path relative;
  std::size_t start = 1;
  // The "<=" gives a trailing slash one more, empty component: for "/a/" the second round starts
  // at 3, finds "" and refuses the key. The key "/" is refused the same way.
  while (start <= key.size()) {
    const std::size_t end = std::min(key.find('/', start), key.size());
    const std::string_view component = key.substr(start, end - start);
    if (component.empty() || component == "." || component == "..") return std::nullopt;
    relative /= std::string(component);
    start = end + 1;
  }
  std::error_code error;
  const auto resolved = std::filesystem::weakly_canonical(root / relative, error);
  if (error || !is_within(root, resolved) || !std::filesystem::is_regular_file(resolved, error))
    return std::nullopt;
  std::ifstream in(resolved, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

AssetSource folder_asset_source(std::filesystem::path root) {
  std::error_code error;
  auto canonical_root = std::filesystem::weakly_canonical(root, error);
  if (error) canonical_root = std::move(root);
  return [root = std::move(canonical_root)](
             std::string_view request_path) -> std::optional<std::pair<std::string, std::string>> {
    const std::string key = manifest::asset_request_key(request_path);
    for (const std::string& candidate :
         {key, key + ".html", key + "/index.html", std::string("/index.html")}) {
      if (auto bytes = read_key(root, candidate)) {
        return std::pair{std::move(*bytes), std::string(manifest::asset_content_type(candidate))};
      }
    }
    return std::nullopt;
  };
}

}  // namespace kestrune::shell::gtk
