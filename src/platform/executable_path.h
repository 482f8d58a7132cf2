#pragma once

#include <filesystem>

#include "common/result.h"

namespace kestrune::platform {

// This process's own executable, and the folder that holds it.
Result<std::filesystem::path> executable_file();
Result<std::filesystem::path> executable_folder();

}  // namespace kestrune::platform
