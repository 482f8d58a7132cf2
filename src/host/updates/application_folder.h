// Replaces the installed application folder by the content of a verified update package.
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"

namespace kestrune::host {

// The programs a package must hold, as executable files at its top, to count as a whole application.
inline constexpr std::string_view application_programs[] = {"kestrune", "kestrune-server"};

// Unpacks the package into a new folder beside the installed one and exchanges the two in one
// rename, so the installed folder is whole at every moment: a refused package (one without the
// programs among them), a failure or an interruption before the exchange leaves it as it was. The
// old version is kept beside it as the previous folder until the new version has started once, so
// a broken update can be undone by starting the previous one.
Result<void> replace_application_folder(const std::filesystem::path& installed, std::string_view package);

// ".<name>.previous" beside the installed folder.
std::filesystem::path previous_application_folder(const std::filesystem::path& installed);

// Called once the new version runs: the previous one is no longer needed.
void remove_previous_application_folder(const std::filesystem::path& installed);

}  // namespace kestrune::host
