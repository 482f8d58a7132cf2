// Replaces the installed application folder by the content of a verified update package.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace kestrune::host {

// Unpacks the package into a new folder beside the installed one and exchanges the two in one
// rename, so the installed folder is whole at every moment: a refused package, a failure or an
// interruption before the exchange leaves it as it was. The old version is removed afterwards; the
// running program keeps the files it has open.
Result<void> replace_application_folder(const std::filesystem::path& installed, std::string_view package);

}  // namespace kestrune::host
