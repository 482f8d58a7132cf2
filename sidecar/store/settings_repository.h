// The stored settings values and the hashes of the passwords that guard them.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

// The name the browser-access password is stored under.
inline constexpr std::string_view browser_access_password_name = "browserAccessPassword";

struct SettingsChange {
  std::map<std::string, std::string, std::less<>> values;  // key -> JSON text
  // Per password name: the new hash, or null to remove the password.
  std::map<std::string, std::optional<std::string>, std::less<>> password_hashes;
  // Called inside the change's transaction for each value that differs from the stored one (none
  // when the key was never written), so what it records stands or falls with the change.
  std::function<Result<void>(Connection&, std::string_view key, const std::optional<std::string>& before,
                             const std::string& after)>
      on_changed;
};

class SettingsRepository {
 public:
  explicit SettingsRepository(Database& database) : database_(database) {}

  // Every stored key with its JSON text; keys never written are absent.
  Result<std::map<std::string, std::string, std::less<>>> stored_values();
  Result<bool> has_password(std::string_view name);
  // The stored hash of the password, null when none is set.
  Result<std::optional<std::string>> password_hash(std::string_view name);
  // All of the change or none of it.
  Result<void> apply(const SettingsChange& change);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
