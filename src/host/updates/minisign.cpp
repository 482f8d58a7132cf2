/*
 * Reads minisign key and signature files that arrive wrapped in a further layer of Base64, and
 * checks a message against them. Both entry points decode the outer text, split it into lines,
 * then decode the lines that carry binary data. parse_minisign_public_key yields the key that
 * verify_minisign_signature takes. Verification goes from the file's shape to the algorithm, the
 * key id, the message's signature and at last the comment's signature, and stops at the first
 * mismatch.
 */
#include "host/updates/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace kestrune::host {
namespace {

constexpr std::string_view untrusted_comment_prefix = "untrusted comment: ";
constexpr std::string_view trusted_comment_prefix = "trusted comment: ";

// sodium_init gives 0 the first time, 1 when it was done before and -1 on failure. The static
// keeps the first answer for later calls.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> decode_base64(std::string_view text) {
  // Room for three bytes per full group of four characters, and three more for an incomplete
  // group: 10 characters get 2 * 3 + 3 = 9 bytes.
  std::string bytes(text.size() / 4 * 3 + 3, '\0');
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are skipped, so a line break inside the text is refused. Because an end pointer
  // is passed, libsodium may report success after stopping at a foreign character; comparing the
  // end with the text's end catches that.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), text.data(),
                        text.size(), nullptr, &length, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The file's lines without their line ends; a last line feed ends the last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into the given text, which must outlive them. "a\r\n\nb\n" gives "a", "" and
  // "b"; empty text gives no lines.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

const unsigned char* bytes_of(std::string_view text) {
  return reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view base64_key_file) {
  const auto file = decode_base64(base64_key_file);
  if (!file) return failure("the update public key is not Base64 text");
  const auto lines = lines_of(*file);
  if (lines.size() != 2 || !lines[0].starts_with(untrusted_comment_prefix)) {
    return failure("the update public key is not a minisign public-key file");
  }
  const auto key_line = decode_base64(lines[1]);
  MinisignPublicKey key;
  // The key line holds a 2-byte algorithm, the 8-byte key id and the 32-byte key, 42 bytes in all.
  // The exact size is what keeps the copies below within bounds.
  if (!key_line || key_line->size() != 2 + key.key_id.size() + key.key.size() ||
      !key_line->starts_with("Ed")) {
    return failure("the update public key does not hold an Ed25519 key");
  }
  std::copy_n(key_line->begin() + 2, key.key_id.size(), key.key_id.begin());
  std::copy_n(key_line->begin() + 2 + key.key_id.size(), key.key.size(), key.key.begin());
  return key;
}

Result<std::string> verify_minisign_signature(const MinisignPublicKey& public_key, std::string_view message,
                                              std::string_view base64_signature_file) {
  if (!sodium_ready()) return failure("the signature library could not start");
  const auto file = decode_base64(base64_signature_file);
  if (!file) return failure("the update signature is not Base64 text");
  const auto lines = lines_of(*file);
  // The four lines are a comment, the signature, the trusted comment and the global signature.
  if (lines.size() != 4 || !lines[0].starts_with(untrusted_comment_prefix) ||
      !lines[2].starts_with(trusted_comment_prefix)) {
    return failure("the update signature is not a minisign signature file");
  }
  const auto signature_line = decode_base64(lines[1]);
  const auto global_signature = decode_base64(lines[3]);
  constexpr std::size_t signature_size = crypto_sign_BYTES;
  // The first holds 2 + 8 + 64 = 74 bytes, the second a bare signature of 64. The views cut below
  // rely on these sizes.
  if (!signature_line || signature_line->size() != 2 + public_key.key_id.size() + signature_size ||
      !global_signature || global_signature->size() != signature_size) {
    return failure("the update signature is not a minisign signature file");
  }
  const std::string_view algorithm = std::string_view(*signature_line).substr(0, 2);
  const std::string_view key_id = std::string_view(*signature_line).substr(2, public_key.key_id.size());
  const std::string_view signature = std::string_view(*signature_line).substr(2 + public_key.key_id.size());
  if (algorithm != "Ed" && algorithm != "ED")
    return failure("the update signature uses an unknown algorithm");
  // Tells a signature by another key apart from a damaged file; the proof itself comes from the
  // two verifications below.
  if (std::memcmp(key_id.data(), public_key.key_id.data(), public_key.key_id.size()) != 0) {
    return failure("the update was signed with another key than the application's");
  }

  // "ED" signs the BLAKE2b-512 hash of the file, so large files need not be held twice by the signer.
  std::array<unsigned char, crypto_generichash_BYTES_MAX> hash{};
  // With "Ed" this stays the message itself. With "ED" it points into the hash array, which is why
  // that array is declared outside the branch.
  std::string_view signed_bytes = message;
  if (algorithm == "ED") {
    crypto_generichash(hash.data(), hash.size(), bytes_of(message), message.size(), nullptr, 0);
    signed_bytes = std::string_view(reinterpret_cast<const char*>(hash.data()), hash.size());
  }
  if (crypto_sign_verify_detached(bytes_of(signature), bytes_of(signed_bytes), signed_bytes.size(),
                                  public_key.key.data()) != 0) {
    return failure("the update's signature does not verify");
  }

  const std::string trusted_comment(lines[2].substr(trusted_comment_prefix.size()));
  // The global signature covers the 64 signature bytes followed by the comment without its prefix.
  // This ties the comment to this signature, so one taken from another signature file does not
  // verify.
  const std::string vouched = std::string(signature) + trusted_comment;
  if (crypto_sign_verify_detached(bytes_of(*global_signature), bytes_of(vouched), vouched.size(),
                                  public_key.key.data()) != 0) {
    return failure("the update signature's trusted comment does not verify");
  }
  return trusted_comment;
}

}  // namespace kestrune::host
