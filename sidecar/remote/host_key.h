// Host keys as ssh-keyscan prints them, their fingerprints and the pinned known-hosts line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::sidecar {

struct HostKey {
  std::string type;    // "ssh-ed25519", "ecdsa-sha2-nistp256", "ssh-rsa", ...
  std::string base64;  // the public key blob as the scan printed it
};

// The strongest key of a scan's output ("host type base64" lines, "#" comments): Ed25519, then
// ECDSA, then RSA; none when the output holds no readable key.
std::optional<HostKey> preferred_host_key(std::string_view scan_output);

// "SHA256:" and the unpadded Base64 of the SHA-256 of the key blob, as ssh shows fingerprints.
std::optional<std::string> sha256_fingerprint(const HostKey& key);

// The known-hosts line that pins `key` for the host at `port`.
std::string known_hosts_line(std::string_view host, std::int64_t port, const HostKey& key);

}  // namespace kestrune::sidecar
