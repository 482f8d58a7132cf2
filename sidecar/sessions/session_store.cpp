/*
 * Resolves a folder from an environment variable or, failing that, the user's home; a variable set
 * to an empty string counts as unset, and the path is not checked on disk.
 */
#include "sidecar/sessions/session_store.h"

#include <cstdlib>

namespace kestrune::sidecar {

std::optional<std::filesystem::path> home_folder(const char* variable, const char* under_home) {
  if (const char* value = std::getenv(variable); value != nullptr && *value != '\0') return value;
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return std::nullopt;
  return std::filesystem::path(home) / under_home;
}

}  // namespace kestrune::sidecar
