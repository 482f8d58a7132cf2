/*
 * Turns a Range field into one span of a file, in the order syntax, then size. What cannot be read
 * as a single byte range falls back to the whole file, and only a well-formed range can be
 * unsatisfiable.
 */
#include "sidecar/http/byte_range.h"

#include <algorithm>
#include <charconv>
#include <optional>

namespace kestrune::sidecar {

namespace {

std::string_view range_field_trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Digits only: no sign, no spaces, and nothing that overflows.
std::optional<std::uint64_t> range_position(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // from_chars stops at the first character that is no digit, so "12x" parses but ends early and
  // is refused here.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

RequestedRange requested_range(std::string_view field, std::uint64_t size) {
  constexpr std::string_view unit = "bytes=";
  const RequestedRange whole;
  field = range_field_trimmed(field);
  if (!field.starts_with(unit)) return whole;
  std::string_view spec = range_field_trimmed(field.substr(unit.size()));
  if (spec.find(',') != std::string_view::npos) return whole;
  std::size_t dash = spec.find('-');
  if (dash == std::string_view::npos) return whole;
  std::string_view from = spec.substr(0, dash);
  std::string_view to = spec.substr(dash + 1);

  if (from.empty()) {
    // The last `to` bytes; a file shorter than that is sent whole as one part.
    auto suffix = range_position(to);
    if (!suffix) return whole;
    if (*suffix == 0 || size == 0) return {RequestedRange::Kind::unsatisfiable};
    // For "bytes=-200" of 1000 bytes this gives first 800 and length 200.
    std::uint64_t length = std::min(*suffix, size);
    return {RequestedRange::Kind::part, size - length, length};
  }
  auto first = range_position(from);
  if (!first) return whole;
  std::optional<std::uint64_t> last;
  if (!to.empty()) {
    last = range_position(to);
    // Checked before the size, so a reversed range such as "9-5" gives the whole file even when it
    // is shorter.
    if (!last || *last < *first) return whole;
  }
  // Catches an empty file too, so size - 1 below cannot wrap around.
  if (*first >= size) return {RequestedRange::Kind::unsatisfiable};
  // Both ends are inclusive: "500-2000" of 1000 bytes ends at 999 and has length 500.
  std::uint64_t end = last ? std::min(*last, size - 1) : size - 1;
  return {RequestedRange::Kind::part, *first, end - *first + 1};
}

}  // namespace kestrune::sidecar
