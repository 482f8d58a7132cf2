/*
 * Decides which origins may receive tokens and device codes, and builds the sign-in settings from
 * the environment's values or the build's default. checked_origin takes the text apart from left
 * to right, scheme, host, port, and refuses whatever does not fit, so a path, query or user
 * information does not get through. secure_origin offers the same check to other code without the
 * message, which speaks of the sign-in origin. Nothing is looked up on the network: a host counts
 * as loopback by its spelling alone.
 */
#include "sidecar/accounts/sign_in_settings.h"

#include <algorithm>
#include <charconv>
#include <string_view>

#include "common/ascii.h"
#include "kestrune/build_settings.h"

namespace kestrune::sidecar {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_hex_digit(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

std::optional<unsigned> decimal(std::string_view digits, unsigned largest) {
  // Five digits at most keep the value at 99999 or below, so the conversion cannot overflow and
  // its result needs no check. Leading zeros are accepted within that length: "00080" is 80.
  if (digits.empty() || digits.size() > 5 || !std::ranges::all_of(digits, is_digit)) return std::nullopt;
  unsigned value = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (value > largest) return std::nullopt;
  return value;
}

// 127.0.0.0/8 written as four decimal numbers, "localhost" or "[::1]".
bool is_loopback_host(std::string_view host) {
  std::string lowered = ascii_lowercase(host);
  if (lowered == "localhost" || lowered == "[::1]") return true;
  unsigned parts[4] = {};
  std::string_view rest = host;
  for (int index = 0; index < 4; ++index) {
    // The first three numbers must end in a dot and the fourth takes all that is left. So "127.1"
    // fails for want of a dot, and "127.0.0.1.5" fails because "1.5" is not a number.
    std::size_t dot = index < 3 ? rest.find('.') : rest.size();
    if (dot == std::string_view::npos) return false;
    auto part = decimal(rest.substr(0, dot), 255);
    if (!part) return false;
    parts[index] = *part;
    // After the last number there is no dot to skip, and min keeps the removal within the text.
    rest.remove_prefix(std::min(dot + 1, rest.size()));
  }
  return rest.empty() && parts[0] == 127;
}

bool is_host(std::string_view host) {
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    // Only the characters between the brackets are checked, not whether they form a valid IPv6
    // address.
    return std::ranges::all_of(host.substr(1, host.size() - 2),
                               [](char c) { return is_hex_digit(c) || c == ':' || c == '.'; });
  }
  return !host.empty() && host.front() != '.' && host.front() != '-' && std::ranges::all_of(host, [](char c) {
    return is_letter(c) || is_digit(c) || c == '-' || c == '.';
  });
}

Result<std::string> checked_origin(std::string_view origin) {
  const auto refused = [&] {
    return failure("The sign-in origin must be an https origin, or an http origin on a loopback address: " +
                   std::string(origin));
  };
  std::string_view rest = origin;
  bool secure = false;
  if (rest.starts_with("https://")) {
    secure = true;
    rest.remove_prefix(8);
  } else if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
  } else {
    return refused();
  }
  if (rest.ends_with('/')) rest.remove_suffix(1);
  // A bracketed host is searched for its closing bracket because it has colons of its own. Without
  // a closing bracket, or without a port, host_end is npos and the whole rest is taken as the
  // host; "[::1" then fails in is_host.
  std::size_t host_end = rest.starts_with('[') ? rest.find(']') : rest.find(':');
  if (rest.starts_with('[') && host_end != std::string_view::npos) ++host_end;
  std::string_view host = rest.substr(0, host_end);
  std::string_view after_host =
      host_end == std::string_view::npos ? std::string_view() : rest.substr(host_end);
  if (!is_host(host)) return refused();
  if (!after_host.empty()) {
    auto port = after_host.starts_with(':') ? decimal(after_host.substr(1), 65535) : std::nullopt;
    if (!port || *port == 0) return refused();
  }
  if (!secure && !is_loopback_host(host)) return refused();
  // One closing slash is dropped, since request paths starting with a slash are appended to the
  // result. Otherwise the text is returned as written, with its letter case and any default port.
  return std::string(origin.substr(0, origin.size() - (origin.ends_with('/') ? 1 : 0)));
}

}  // namespace

std::optional<std::string> secure_origin(std::string_view origin) {
  auto checked = checked_origin(origin);
  if (!checked) return std::nullopt;
  return std::move(*checked);
}

Result<SignInSettings> resolve_sign_in_settings(const char* origin_variable, const char* ca_file_variable) {
  // An unset variable and an empty one both select the build's origin, which then passes through
  // the same check as a configured one.
  std::string_view origin = origin_variable != nullptr && *origin_variable != '\0'
                                ? std::string_view(origin_variable)
                                : build_settings::signin_origin;
  auto checked = checked_origin(origin);
  if (!checked) return failure(checked.error());
  SignInSettings settings{std::move(*checked), std::nullopt};
  // An empty value leaves ca_file unset. The path is taken over without checking that the file
  // exists.
  if (ca_file_variable != nullptr && *ca_file_variable != '\0') settings.ca_file = ca_file_variable;
  return settings;
}

}  // namespace kestrune::sidecar
