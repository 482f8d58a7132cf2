/*
 * Validates, repairs and trims UTF-8, with one strict decoder under all three jobs. Validation and
 * repair both measure the longest valid start: validation compares it with the whole length, while
 * repair copies it, writes U+FFFD for the bad bytes behind it and goes on from there. Trimming
 * decodes single characters at either end and returns a view into the caller's bytes, so that
 * buffer must outlive the result.
 */
#include "common/utf8.h"

#include <cstdint>
#include <cstring>
#include <optional>

namespace kestrune {
namespace {

constexpr std::string_view replacement_character = "\xEF\xBF\xBD";

struct DecodedCharacter {
  char32_t code_point;
  std::size_t length;
};

// Decodes one character at the front, or tells how many bytes form the maximal invalid subpart.
std::optional<DecodedCharacter> decode_one(std::string_view bytes, std::size_t& invalid_length) {
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  // Reads the first byte unchecked, so callers must pass at least one byte.
  const std::uint8_t lead = byte(0);
  invalid_length = 1;
  if (lead < 0x80) return DecodedCharacter{lead, 1};

  std::size_t length = 0;
  char32_t code_point = 0;
  std::uint8_t second_min = 0x80, second_max = 0xBF;
  // C0 and C1 could only begin overlong forms of ASCII, so they end in the invalid case, as do
  // stray continuation bytes.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    code_point = lead & 0x0F;
    // The narrowed second byte keeps out overlong forms such as E0 80 80 and, after F4, values
    // above 10FFFF.
    if (lead == 0xE0) second_min = 0xA0;
    if (lead == 0xED) second_max = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    code_point = lead & 0x07;
    if (lead == 0xF0) second_min = 0x90;
    if (lead == 0xF4) second_max = 0x8F;
  } else {
    return std::nullopt;
  }

  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return std::nullopt;
    const std::uint8_t continuation = byte(i);
    const std::uint8_t min = i == 1 ? second_min : 0x80;
    const std::uint8_t max = i == 1 ? second_max : 0xBF;
    if (continuation < min || continuation > max) return std::nullopt;
    code_point = (code_point << 6) | (continuation & 0x3F);
    // Counts the bytes accepted so far: E2 82 41 fails at 41 with a count of 2, so E2 82 is
    // replaced as one and 41 is read again as "A".
    invalid_length = i + 1;
  }
  return DecodedCharacter{code_point, length};
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The length of the longest valid start; plain ASCII is skipped eight bytes at a time.
std::size_t valid_prefix_length(std::string_view bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    if (bytes.size() - at >= 8) {
      std::uint64_t block = 0;
      std::memcpy(&block, bytes.data() + at, 8);
      if ((block & 0x8080808080808080ULL) == 0) {
        at += 8;
        continue;
      }
    }
    std::size_t invalid_length = 0;
    const auto decoded = decode_one(bytes.substr(at), invalid_length);
    if (!decoded) break;
    at += decoded->length;
  }
  return at;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return valid_prefix_length(bytes) == bytes.size(); }

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    const std::size_t valid = valid_prefix_length(bytes);
    text.append(bytes.substr(0, valid));
    bytes.remove_prefix(valid);
    if (bytes.empty()) break;
    // Decoding again yields the length of the bad part. It is at least 1, so the loop always
    // advances.
    std::size_t invalid_length = 0;
    (void)decode_one(bytes, invalid_length);
    text.append(replacement_character);
    bytes.remove_prefix(invalid_length);
  }
  return text;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
  // Leading: decode forwards.
  while (!text.empty()) {
    std::size_t invalid_length = 0;
    const auto decoded = decode_one(text, invalid_length);
    if (!decoded || !is_white_space(decoded->code_point)) break;
    text.remove_prefix(decoded->length);
  }
  // Trailing: find the start of the last character by skipping continuation bytes.
  while (!text.empty()) {
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<std::uint8_t>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t invalid_length = 0;
    const auto decoded = decode_one(text.substr(start), invalid_length);
    // The character must end exactly where the text ends; otherwise stray continuation bytes
    // follow it and trimming stops.
    if (!decoded || start + decoded->length != text.size() || !is_white_space(decoded->code_point)) break;
    text.remove_suffix(decoded->length);
  }
  return text;
}

}  // namespace kestrune
