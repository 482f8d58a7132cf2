/*
 * Walks the entries of a PATH-like text from left to right and returns the first one that holds a
 * runnable regular file of the wanted name.
 */
#include "sidecar/system/program_search.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

namespace kestrune::sidecar {

namespace fs = std::filesystem;

// access alone would also accept a folder that may be entered, hence the regular file test. The
// error_code overload turns a missing path into false instead of an exception.
bool is_executable_file(const std::string& path) {
  std::error_code error;
  return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<std::string> find_executable(std::string_view name, std::string_view path_variable) {
  std::string_view rest = path_variable;
  for (;;) {
    std::size_t colon = rest.find(':');
    // With no colon left, the npos count takes the whole remainder, so the last entry is tried
    // before the loop ends.
    std::string_view folder = rest.substr(0, colon);
    // An empty entry would mean the working folder, which is not a place to pick tools from.
    if (!folder.empty() && folder.front() == '/') {
      std::string candidate = (fs::path(folder) / name).string();
      if (is_executable_file(candidate)) return candidate;
    }
    if (colon == std::string_view::npos) return std::nullopt;
    rest.remove_prefix(colon + 1);
  }
}

std::string search_path() {
  const char* path = std::getenv("PATH");
  return path != nullptr ? path : "/usr/local/bin:/usr/bin:/bin";
}

}  // namespace kestrune::sidecar
