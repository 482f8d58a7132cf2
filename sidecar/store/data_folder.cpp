/*
 * Chooses the server's data folder from two environment values and makes sure that folder exists
 * with access for its owner alone. Failures come back as a Result with a readable message.
 */
#include "sidecar/store/data_folder.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace kestrune::sidecar {

namespace fs = std::filesystem;

Result<fs::path> resolve_data_folder(const char* data_dir_variable, const char* home_variable) {
  // An empty value counts as unset. The path is used as given, so a relative one depends on the
  // working directory.
  if (data_dir_variable != nullptr && *data_dir_variable != '\0') return fs::path(data_dir_variable);
  if (home_variable != nullptr && *home_variable != '\0')
    return fs::path(home_variable) / ".kestrune" / "server";
  return failure("Neither KESTRUNE_DATA_DIR nor HOME is set, so there is no data folder");
}

Result<void> prepare_private_folder(const fs::path& folder) {
  std::vector<fs::path> missing;
  std::error_code error;
  // Collects missing folders from the deepest up: for /a/b/c with only /a present, the list is
  // /a/b/c, then /a/b. The loop below walks it backwards, as a parent must exist before its child.
  for (fs::path current = folder; !current.empty(); current = current.parent_path()) {
    if (fs::exists(current, error)) break;
    missing.push_back(current);
    // The root is its own parent, so without this check the walk could go on forever.
    if (current == current.parent_path()) break;
  }
  for (auto component = missing.rbegin(); component != missing.rend(); ++component) {
    // EEXIST is accepted because another process may have created the folder since the check. If
    // the final path turns out to be a file, the is_directory test catches it.
    if (::mkdir(component->c_str(), S_IRWXU) != 0 && errno != EEXIST) {
      return failure("Cannot create " + component->string() + ": " + std::strerror(errno));
    }
  }
  if (!fs::is_directory(folder, error)) return failure(folder.string() + " is not a folder");
  // Also covers a folder that existed before with wider permissions. Parents that already existed
  // keep theirs.
  fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, error);
  if (error) return failure("Cannot restrict " + folder.string() + ": " + error.message());
  return {};
}

}  // namespace kestrune::sidecar
