/*
 * Checks a URL in one pass from left to right: scheme, then authority, then host and port within
 * it. The first broken piece decides the error text, and nothing is rewritten or returned beyond
 * success or failure. Path, query and fragment are not examined.
 */
#include "common/absolute_url.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "common/ascii.h"

namespace kestrune {
namespace {

bool is_special(std::string_view scheme) {
  constexpr std::array<std::string_view, 6> special = {"http", "https", "ws", "wss", "ftp", "file"};
  for (const auto name : special) {
    if (scheme == name) return true;
  }
  return false;
}

// Rejects controls, space, DEL and the listed delimiters; bytes from 0x80 up pass, so a UTF-8 host
// name is accepted.
bool is_forbidden_domain_character(unsigned char c) {
  return c <= 0x20 || c == 0x7F ||
         std::string_view("#%/:<>?@[\\]^|").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

Result<void> check_absolute_url(std::string_view text) {
  // Blanks and control characters around the text do not count.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);

  const std::size_t colon = text.find(':');
  const auto scheme_character = [](unsigned char c) {
    return std::isalnum(c) || c == '+' || c == '-' || c == '.';
  };
  // The test for colon 0 comes first, so text[0] is read only when there is a character before the
  // colon.
  if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0])) ||
      !std::all_of(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(colon),
                   [&](char c) { return scheme_character(static_cast<unsigned char>(c)); })) {
    return failure("relative URL without a base");
  }
  const std::string scheme = ascii_lowercase(text.substr(0, colon));
  // Schemes outside the list, such as "mailto:", and file URLs are accepted here with no look at
  // what follows.
  if (!is_special(scheme) || scheme == "file") return {};

  std::string_view rest = text.substr(colon + 1);
  while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#\\"));
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
    authority.remove_prefix(at + 1);

  std::string_view host = authority;
  std::string_view port;
  // A bracketed host contains colons of its own, so the port is sought only after the closing
  // bracket: "[::1]:80" splits into "[::1]" and "80".
  if (authority.starts_with('[')) {
    const std::size_t close = authority.find(']');
    if (close == std::string_view::npos) return failure("invalid IPv6 address");
    host = authority.substr(0, close + 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return failure("invalid IPv6 address");
      port = authority.substr(close + 2);
    }
  } else if (const std::size_t port_colon = authority.rfind(':'); port_colon != std::string_view::npos) {
    host = authority.substr(0, port_colon);
    port = authority.substr(port_colon + 1);
  }
  if (host.empty()) return failure("empty host");
  if (!host.starts_with('[') && std::any_of(host.begin(), host.end(), [](char c) {
        return is_forbidden_domain_character(static_cast<unsigned char>(c));
      })) {
    return failure("invalid domain character");
  }
  if (!std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      (!port.empty() && (port.size() > 5 || std::stoul(std::string(port)) > 65535))) {
    return failure("invalid port number");
  }
  return {};
}

}  // namespace kestrune
