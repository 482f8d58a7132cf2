// Minisign signatures checked with libsodium: Ed25519 over the file ("Ed") or over its BLAKE2b-512
// hash ("ED"), and the global signature that vouches for the trusted comment.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestrune::host {

struct MinisignPublicKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> key{};
};

// From the Base64 text of a whole public-key file (its comment line and its key line).
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_key_file);

// Checks a signature file, given as the Base64 text of the whole file, against the message. Gives the
// trusted comment once both the message's signature and the comment's global signature verify.
Result<std::string> verify_minisign_signature(const MinisignPublicKey& public_key, std::string_view message,
                                              std::string_view base64_signature_file);

}  // namespace kestrune::host
