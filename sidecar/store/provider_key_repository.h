// The user's own API keys for cloud model providers, kept sealed: the table holds only what the
// key box made of them, and nothing reads a key back out through an answer.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct ProviderKeyEntry {
  std::string provider;
  std::string configured_at;  // ISO 8601
};

struct SealedKey {
  std::string nonce;   // Base64
  std::string sealed;  // Base64
};

class ProviderKeyRepository {
 public:
  explicit ProviderKeyRepository(Database& database) : database_(database) {}

  // In the order of the provider ids.
  Result<std::vector<ProviderKeyEntry>> list();
  // Replaces an earlier key of the same provider.
  Result<void> store(std::string_view provider, const SealedKey& key);
  // False when that provider had no key.
  Result<bool> remove(std::string_view provider);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
