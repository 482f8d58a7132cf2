/*
 * Parses version text into numbers and identifier lists, writes it back, and ranks two versions.
 * Parsing cuts the build and pre-release parts off the end, checks their identifiers, and reads
 * what remains as exactly three numbers. Comparison splits the pre-release again with the same
 * helper and relies on the checks made in parsing, above all that numeric identifiers have no
 * leading zeros.
 */
#include "manifest/semantic_version.h"

#include <algorithm>
#include <charconv>
#include <tuple>
#include <vector>

namespace kestrune::manifest {
namespace {

bool is_identifier_character(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Empty text is not a number, though all_of alone would say yes to it.
bool all_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Empty parts are kept so that callers can refuse them: "1..2" gives "1", "" and "2", and empty
// text gives one empty part. The parts are views into the argument, which must outlive them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

Result<std::uint64_t> parse_number(std::string_view text, std::string_view whole) {
  if (!all_digits(text)) return failure("invalid version number in \"" + std::string(whole) + "\"");
  if (text.size() > 1 && text.front() == '0') {
    return failure("leading zero in version number of \"" + std::string(whole) + "\"");
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only digits get this far, so what can still fail is the range: 18446744073709551616 is one
  // more than 64 bits hold.
  if (error != std::errc{} || end != text.data() + text.size()) {
    return failure("version number too large in \"" + std::string(whole) + "\"");
  }
  return value;
}

// Build identifiers may have leading zeros, pre-release numbers may not: "01" passes in the first
// and fails in the second, while "0a" passes in both.
Result<void> check_identifiers(std::string_view part, bool numeric_without_leading_zero,
                               std::string_view whole) {
  for (const auto identifier : split_dots(part)) {
    if (identifier.empty() || !std::all_of(identifier.begin(), identifier.end(), is_identifier_character)) {
      return failure("invalid identifier in version \"" + std::string(whole) + "\"");
    }
    if (numeric_without_leading_zero && all_digits(identifier) && identifier.size() > 1 &&
        identifier.front() == '0') {
      return failure("leading zero in pre-release of \"" + std::string(whole) + "\"");
    }
  }
  return {};
}

}  // namespace

std::string SemanticVersion::to_string() const {
  std::string text = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  if (!pre_release.empty()) text += "-" + pre_release;
  if (!build.empty()) text += "+" + build;
  return text;
}

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  std::string_view core = text;
  // The plus sign is cut first because a build part may contain hyphens: "1.0.0+a-b" has build
  // "a-b" and no pre-release. A trailing "+" or "-" fails, as the empty part after it is an
  // invalid identifier.
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (auto checked = check_identifiers(version.build, false, text); !checked)
      return failure(checked.error());
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (auto checked = check_identifiers(version.pre_release, true, text); !checked)
      return failure(checked.error());
    core = core.substr(0, dash);
  }
  const auto numbers = split_dots(core);
  if (numbers.size() != 3) return failure("\"" + std::string(text) + "\" is not a semantic version");
  std::uint64_t* targets[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    auto number = parse_number(numbers[i], text);
    if (!number) return failure(number.error());
    *targets[i] = *number;
  }
  return version;
}

// The build part plays no role, so two versions that compare equal can still differ as text.
std::strong_ordering compare_precedence(const SemanticVersion& left, const SemanticVersion& right) {
  if (auto order =
          std::tie(left.major, left.minor, left.patch) <=> std::tie(right.major, right.minor, right.patch);
      order != 0) {
    return order;
  }
  // A release ranks above its own pre-releases: for "1.0.0" against "1.0.0-rc" this compares true
  // with false, which gives greater.
  if (left.pre_release.empty() || right.pre_release.empty()) {
    return left.pre_release.empty() <=> right.pre_release.empty();
  }
  const auto left_parts = split_dots(left.pre_release);
  const auto right_parts = split_dots(right.pre_release);
  for (std::size_t i = 0; i < std::min(left_parts.size(), right_parts.size()); ++i) {
    const bool left_numeric = all_digits(left_parts[i]);
    const bool right_numeric = all_digits(right_parts[i]);
    std::strong_ordering order = std::strong_ordering::equal;
    if (left_numeric && right_numeric) {
      // Without leading zeros the longer number is the larger, so "9" ranks below "10" by length,
      // and numbers of any size compare without overflow.
      order = left_parts[i].size() <=> right_parts[i].size();
      if (order == 0) order = left_parts[i] <=> right_parts[i];
    } else if (left_numeric != right_numeric) {
      order = left_numeric ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      order = left_parts[i] <=> right_parts[i];
    }
    if (order != 0) return order;
  }
  // When all shared parts are equal the longer list ranks higher: "alpha" comes before "alpha.1".
  return left_parts.size() <=> right_parts.size();
}

}  // namespace kestrune::manifest
