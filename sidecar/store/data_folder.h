// Where the server keeps its database, and making that folder private to its owner.
#pragma once

#include <filesystem>

#include "common/result.h"

namespace kestrune::sidecar {

// KESTRUNE_DATA_DIR when set and not empty, else $HOME/.kestrune/server. Either may be null.
Result<std::filesystem::path> resolve_data_folder(const char* data_dir_variable, const char* home_variable);

// Creates missing folders with mode 0700 and sets the folder itself to 0700.
Result<void> prepare_private_folder(const std::filesystem::path& folder);

}  // namespace kestrune::sidecar
