/*
 * Small helpers that work on text and optional JSON without shared state. The digest frames each
 * part with its length before hashing, so the boundaries between parts count as well as their
 * bytes.
 */
#include "sidecar/text/text_values.h"

#include <sodium.h>

#include <algorithm>
#include <array>

namespace kestrune::sidecar {

std::string trimmed(std::string_view text) {
  constexpr std::string_view blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  // Text of blanks alone must leave here, since the length below would be computed from npos.
  if (first == std::string_view::npos) return {};
  std::size_t last = text.find_last_not_of(blanks);
  return std::string(text.substr(first, last - first + 1));
}

// Counts the bytes that start a character: "é" is C3 A9, and only C3 is counted, giving 1. The
// text is not validated.
std::size_t character_count(std::string_view text) {
  // Continuation bytes (10xxxxxx) belong to the character before them.
  return static_cast<std::size_t>(
      std::ranges::count_if(text, [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; }));
}

nlohmann::json nullable(const std::optional<std::string>& value) {
  return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

nlohmann::json parsed_or(const std::optional<std::string>& json_text, nlohmann::json fallback) {
  if (!json_text) return fallback;
  // The last argument turns exceptions off, so bad text yields a discarded value. The text "null"
  // does parse, and gives JSON null rather than the fallback.
  nlohmann::json parsed = nlohmann::json::parse(*json_text, nullptr, false);
  return parsed.is_discarded() ? fallback : parsed;
}

std::string digest_of_parts(std::initializer_list<std::string_view> parts) {
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  for (std::string_view part : parts) {
    // The parts "ab", "c" are hashed as "2:ab1:c" and "a", "bc" as "1:a2:bc", so they differ
    // although the joined letters agree.
    std::string length = std::to_string(part.size()) + ":";
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(length.data()), length.size());
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(part.data()), part.size());
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  // Two digits per byte, plus the terminating zero that sodium_bin2hex writes.
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data());
}

}  // namespace kestrune::sidecar
