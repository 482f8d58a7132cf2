/*
 * Picks one key from a scan, computes the fingerprint a person can compare, and writes the line
 * that pins the key. The Base64 text is carried along unchanged and decoded only to check it or to
 * hash it.
 */
#include "sidecar/remote/host_key.h"

#include <sodium.h>

#include <array>
#include <sstream>
#include <vector>

namespace kestrune::sidecar {

namespace {

int preference(std::string_view type) {
  if (type == "ssh-ed25519") return 3;
  if (type.starts_with("ecdsa-sha2-")) return 2;
  if (type == "ssh-rsa") return 1;
  return 0;
}

// Gives nothing for empty text, a wrong character or wrong padding; with no end pointer passed,
// libsodium also refuses text it can't read to the end.
std::optional<std::string> decoded_base64(std::string_view text) {
  // Decoded bytes are fewer than the Base64 characters, so this size is enough.
  std::string bytes(text.size(), '\0');
  std::size_t length = 0;
  if (text.empty() ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  bytes.resize(length);
  return bytes;
}

}  // namespace

std::optional<HostKey> preferred_host_key(std::string_view scan_output) {
  std::optional<HostKey> best;
  std::istringstream lines{std::string(scan_output)};
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line.front() == '#') continue;
    std::istringstream fields(line);
    std::string host, type, blob;
    if (!(fields >> host >> type >> blob)) continue;
    if (preference(type) == 0 || !decoded_base64(blob)) continue;
    // Only a strictly higher rank replaces the choice, so among keys of equal rank, such as two
    // ECDSA sizes, the first printed stays.
    if (!best || preference(type) > preference(best->type)) best = HostKey{type, blob};
  }
  return best;
}

std::optional<std::string> sha256_fingerprint(const HostKey& key) {
  auto blob = decoded_base64(key.base64);
  if (!blob) return std::nullopt;
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(blob->data()), blob->size());
  // 32 digest bytes make 43 characters, and the size includes the closing zero byte that ends the
  // string built below.
  std::vector<char> text(sodium_base64_ENCODED_LEN(digest.size(), sodium_base64_VARIANT_ORIGINAL_NO_PADDING));
  sodium_bin2base64(text.data(), text.size(), digest.data(), digest.size(),
                    sodium_base64_VARIANT_ORIGINAL_NO_PADDING);
  return "SHA256:" + std::string(text.data());
}

std::string known_hosts_line(std::string_view host, std::int64_t port, const HostKey& key) {
  // Known-hosts files write the port only when it isn't 22: "example" stays as it is, while port
  // 2222 gives "[example]:2222".
  std::string pattern =
      port == 22 ? std::string(host) : "[" + std::string(host) + "]:" + std::to_string(port);
  return pattern + " " + key.type + " " + key.base64 + "\n";
}

}  // namespace kestrune::sidecar
