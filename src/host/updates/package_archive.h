// Unpacks an update package, a gzip-compressed tar archive held in memory, into an empty folder.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace kestrune::host {

// Only plain files, folders and links stay inside the folder: an absolute path, a ".." component, a
// path through a link, a symbolic link whose target leaves the folder, a hard link to anything but a
// file of the archive, a device, pipe or socket, or a name that comes twice refuses the whole
// archive. Nothing is ever written outside the folder; after a refusal the caller removes it.
// Modes keep their permission bits only (no set-user or set-group bits).
Result<void> unpack_tar_gz(std::string_view archive, const std::filesystem::path& folder);

}  // namespace kestrune::host
