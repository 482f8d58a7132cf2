#pragma once

#include <filesystem>

#include "common/result.h"

namespace kestrune::platform {

// The folder that holds this process's own executable.
Result<std::filesystem::path> executable_folder();

}  // namespace kestrune::platform
