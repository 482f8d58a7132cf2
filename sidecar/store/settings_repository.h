// The stored settings values and the hashes of the passwords that guard them.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct SettingsChange {
  std::map<std::string, std::string, std::less<>> values;  // key -> JSON text
  // Per password name: the new hash, or null to remove the password.
  std::map<std::string, std::optional<std::string>, std::less<>> password_hashes;
};

class SettingsRepository {
 public:
  explicit SettingsRepository(Database& database) : database_(database) {}

  // Every stored key with its JSON text; keys never written are absent.
  Result<std::map<std::string, std::string, std::less<>>> stored_values();
  Result<bool> has_password(std::string_view name);
  // All of the change or none of it.
  Result<void> apply(const SettingsChange& change);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
