// Turning a project-relative path from a request into a real path that cannot leave the project's
// folder: every file endpoint, and everything else that writes into a project, goes through here.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace kestrune::sidecar {

// `relative` is one decoded, "/"-separated path relative to `root`. Refused: an empty path, empty
// parts ("a//b", a trailing "/"), "." and "..", an absolute path, a drive letter, a backslash and
// NUL. The rest is resolved with its symbolic links and must name something strictly inside the
// real `root`. A path that does not exist yet (a new file with missing folders, a rename's target)
// is resolved from its deepest existing ancestor, so a link among those ancestors that leads out
// is refused as well. The answer is the real path; the error text says why the path was refused.
Result<std::filesystem::path> confined_path(const std::filesystem::path& root, std::string_view relative);

}  // namespace kestrune::sidecar
