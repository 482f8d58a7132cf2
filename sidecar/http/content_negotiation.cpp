/*
 * Chooses a compression from Accept-Encoding, and makes the entity tags that If-None-Match is
 * compared with. Both header readers walk their list through for_each_element, which hands out
 * views into the caller's text, so splitting copies nothing. The functions share no state between
 * calls.
 */
#include "sidecar/http/content_negotiation.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <optional>

namespace kestrune::sidecar {

namespace {

std::string_view trimmed(std::string_view text) {
  const auto is_space = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

bool equals_ignoring_case(std::string_view left, std::string_view right) {
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::ranges::equal(left, right, {}, lower, lower);
}

// Calls `each` with every comma-separated element of a header list, trimmed and not empty.
template <typename Each>
void for_each_element(std::string_view list, Each&& each) {
  // Without a comma, find gives npos, which min turns into the whole rest; the second min keeps
  // remove_prefix from running past the end. "a, ,b" gives "a" and "b".
  while (!list.empty()) {
    const std::size_t comma = std::min(list.find(','), list.size());
    if (const std::string_view element = trimmed(list.substr(0, comma)); !element.empty()) each(element);
    list.remove_prefix(std::min(comma + 1, list.size()));
  }
}

// The weight of an element's "q" parameter, 1 without one; nothing when it is malformed.
std::optional<double> weight_of(std::string_view parameters) {
  double weight = 1;
  while (!parameters.empty()) {
    const std::size_t semicolon = std::min(parameters.find(';'), parameters.size());
    const std::string_view parameter = trimmed(parameters.substr(0, semicolon));
    parameters.remove_prefix(std::min(semicolon + 1, parameters.size()));
    const std::size_t equals = parameter.find('=');
    if (equals == std::string_view::npos || !equals_ignoring_case(trimmed(parameter.substr(0, equals)), "q"))
      continue;
    const std::string_view value = trimmed(parameter.substr(equals + 1));
    // from_chars stops at the first character it cannot use, so the end is checked too: "0.5x"
    // parses as 0.5 but counts as malformed. An empty value sets the error code.
    const auto parsed = std::from_chars(value.data(), value.data() + value.size(), weight);
    if (parsed.ec != std::errc() || parsed.ptr != value.data() + value.size() || weight < 0 || weight > 1)
      return std::nullopt;
  }
  return weight;
}

}  // namespace

ContentCoding preferred_coding(std::string_view accept_encoding) {
  // Empty means not named, which differs from a weight of 0: "gzip;q=0, *" refuses gzip, while
  // Brotli takes the 1 of "*".
  std::optional<double> brotli, gzip, identity, any;
  for_each_element(accept_encoding, [&](std::string_view element) {
    const std::size_t semicolon = std::min(element.find(';'), element.size());
    const std::string_view name = trimmed(element.substr(0, semicolon));
    const auto weight = weight_of(element.substr(std::min(semicolon + 1, element.size())));
    // An element with a malformed weight is skipped as if it were not named; the others still
    // count.
    if (!weight) return;
    if (equals_ignoring_case(name, "br"))
      brotli = weight;
    else if (equals_ignoring_case(name, "gzip") || equals_ignoring_case(name, "x-gzip"))
      gzip = weight;
    else if (equals_ignoring_case(name, "identity"))
      identity = weight;
    else if (name == "*")
      any = weight;
  });
  const double brotli_weight = brotli.value_or(any.value_or(0));
  const double gzip_weight = gzip.value_or(any.value_or(0));
  const ContentCoding compressed = brotli_weight >= gzip_weight ? ContentCoding::brotli : ContentCoding::gzip;
  const double compressed_weight = std::max(brotli_weight, gzip_weight);
  // Only a named identity competes; "*" gives it no weight. "gzip;q=0.5, identity;q=0.8" sends
  // identity, but equal weights send the compressed coding.
  if (compressed_weight <= 0 || (identity && *identity > compressed_weight)) return ContentCoding::identity;
  return compressed;
}

std::string_view coding_name(ContentCoding coding) {
  switch (coding) {
    case ContentCoding::brotli:
      return "br";
    case ContentCoding::gzip:
      return "gzip";
    case ContentCoding::identity:
      break;
  }
  return {};
}

bool entity_tag_matches(std::string_view if_none_match, std::string_view etag) {
  // The weak mark is dropped on both sides, so W/"a" matches "a". The quotes stay part of the
  // comparison.
  if (etag.starts_with("W/")) etag.remove_prefix(2);
  bool matches = false;
  for_each_element(if_none_match, [&](std::string_view tag) {
    if (tag.starts_with("W/")) tag.remove_prefix(2);
    if (tag == "*" || tag == etag) matches = true;
  });
  return matches;
}

// The digest has no key, so equal bytes give the same tag in every run: 32 hex digits between
// quotes.
std::string entity_tag_of(std::string_view bytes) {
  constexpr std::size_t digest_bytes = 16;
  unsigned char digest[digest_bytes];
  crypto_generichash(digest, sizeof digest, reinterpret_cast<const unsigned char*>(bytes.data()),
                     bytes.size(), nullptr, 0);
  // Two digits a byte, and one more place for the zero that sodium_bin2hex writes at the end.
  char hex[digest_bytes * 2 + 1];
  sodium_bin2hex(hex, sizeof hex, digest, sizeof digest);
  return "\"" + std::string(hex) + "\"";
}

}  // namespace kestrune::sidecar
