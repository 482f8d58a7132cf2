// The executables the user picked for the local agent CLIs, used instead of the ones on PATH.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

// CLI name ("claude", "gemini", "codex") to the absolute path the user gave.
using CustomAdapterPaths = std::map<std::string, std::string, std::less<>>;

class AdapterPathRepository {
 public:
  explicit AdapterPathRepository(Database& database) : database_(database) {}

  Result<CustomAdapterPaths> all();
  Result<std::optional<std::string>> find(std::string_view adapter);
  // Replaces the adapter's stored path.
  Result<void> store(std::string_view adapter, std::string_view path);
  Result<void> remove(std::string_view adapter);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
