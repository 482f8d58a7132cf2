// Sealing secrets the server keeps (the user's provider keys) with a key of its own, made on first
// use in an owner-only file of the data folder.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecar/store/provider_key_repository.h"

namespace kestrune::sidecar {

class KeyBox {
 public:
  // The key lives in `key_file`; nothing is read or made before the first seal.
  explicit KeyBox(std::filesystem::path key_file) : key_file_(std::move(key_file)) {}

  // Secret-key authenticated encryption under a fresh random nonce.
  Result<SealedKey> seal(std::string_view secret);

 private:
  Result<std::string> key();

  std::filesystem::path key_file_;
  std::mutex mutex_;
  std::optional<std::string> key_;
};

// The name of the key file in the data folder.
inline constexpr std::string_view key_box_file_name = "secret-box.key";

}  // namespace kestrune::sidecar
