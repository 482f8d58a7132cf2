// Finding a program the way a shell would, in the absolute folders of a PATH.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::sidecar {

// The first executable file called `name` in the absolute folders of `path_variable`.
std::optional<std::string> find_executable(std::string_view name, std::string_view path_variable);
// The PATH of this process, or the usual system folders when it has none.
std::string search_path();
// A regular file (symbolic links followed) that this process may execute.
bool is_executable_file(const std::string& path);

}  // namespace kestrune::sidecar
