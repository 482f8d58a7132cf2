/*
 * Locates the program through the kernel's /proc/self/exe link, so the result depends on neither
 * argv nor the working directory; a failed read becomes an error Result, not an exception.
 */
#include "platform/executable_path.h"

#include <system_error>

namespace kestrune::platform {

Result<std::filesystem::path> executable_file() {
  std::error_code error;
  auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return failure("cannot find the program's own executable: " + error.message());
  return executable;
}

Result<std::filesystem::path> executable_folder() {
  auto executable = executable_file();
  if (!executable) return failure(executable.error());
  return executable->parent_path();
}

}  // namespace kestrune::platform
