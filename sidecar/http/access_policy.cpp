/*
 * Derives the session cookie's value and the page key from the internal token when the policy is
 * created, then compares what requests carry with those stored strings. The checks of host,
 * origin, credential and page key are independent and none implies another, so a caller has to
 * combine them. The credential check tries bearer fields first and cookies after. No method
 * changes the policy once it is built.
 */
#include "sidecar/http/access_policy.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <iterator>

namespace kestrune::sidecar {

namespace http = boost::beast::http;

namespace {

// The time taken does not depend on where the first difference lies, though the lengths are
// compared openly. sodium_memcmp reads the same count from both sides, so unequal sizes must leave
// first. Empty text never matches, not even another empty text.
bool equal_in_constant_time(std::string_view left, std::string_view right) {
  if (left.size() != right.size() || left.empty()) return false;
  return sodium_memcmp(left.data(), right.data(), left.size()) == 0;
}

// Returns a view into the caller's text, which must outlive it; text of blanks alone becomes
// empty.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// The size test also keeps std::equal from reading past the end of `right`.
bool equal_ignoring_case(std::string_view left, std::string_view right) {
  return left.size() == right.size() &&
         std::equal(left.begin(), left.end(), right.begin(), [](char a, char b) {
           // std::tolower is undefined for negative values, which a plain char above 0x7f can
           // have.
           return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
         });
}

// The origins the host's windows load the page from; its forwarding may pass them on.
constexpr std::string_view host_asset_origins[] = {"asset://localhost", "http://asset.localhost"};

// Keyed by the token, so the value is fixed for as long as the token is and tells nothing of it.
std::string derived_value(std::string_view purpose, std::string_view token) {
  std::array<unsigned char, crypto_generichash_BYTES> digest{};
  // The purpose is the message and the token the key, so each purpose gets its own value from one
  // token. Changing a purpose string invalidates the values handed out before.
  crypto_generichash(digest.data(), digest.size(), reinterpret_cast<const unsigned char*>(purpose.data()),
                     purpose.size(), reinterpret_cast<const unsigned char*>(token.data()), token.size());
  // Two hex digits for each byte and one place for the NUL that sodium_bin2hex appends.
  std::array<char, crypto_generichash_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data());
}

}  // namespace

Result<AccessPolicy> AccessPolicy::create(std::string internal_token, std::uint16_t port) {
  if (internal_token.size() < crypto_generichash_KEYBYTES_MIN)
    return failure("The internal token is too short");
  // A repeated call returns 1, which is no failure; only a negative result is.
  if (sodium_init() < 0) return failure("libsodium could not be initialised");
  std::string session_value = derived_value("kestrune session cookie", internal_token);
  std::string page_key = derived_value("kestrune page key", internal_token);
  // Both values are derived before the token is moved from. The constructor takes three strings in
  // a row, so a swapped order would still compile.
  return AccessPolicy(std::move(internal_token), std::move(session_value), std::move(page_key), port);
}

AccessPolicy::AccessPolicy(std::string internal_token, std::string session_value, std::string page_key,
                           std::uint16_t port)
    : token_(std::move(internal_token)),
      session_value_(std::move(session_value)),
      page_key_(std::move(page_key)),
      cookie_name_(std::string(session_cookie_prefix) + std::to_string(port)),
      loopback_host_("127.0.0.1:" + std::to_string(port)),
      localhost_host_("localhost:" + std::to_string(port)) {}

bool AccessPolicy::host_allowed(const HttpRequest& request) const {
  auto hosts = request.equal_range(http::field::host);
  // Exactly one Host field is accepted: none gives nothing to check, and with two it would be
  // unclear which one counts.
  if (hosts.first == hosts.second || std::next(hosts.first) != hosts.second) return false;
  std::string_view host = hosts.first->value();
  return host == loopback_host_ || host == localhost_host_;
}

bool AccessPolicy::token_matches(std::string_view candidate) const {
  return equal_in_constant_time(candidate, token_);
}

bool AccessPolicy::page_key_matches(std::string_view candidate) const {
  return equal_in_constant_time(candidate, page_key_);
}

bool AccessPolicy::has_origin(const HttpRequest& request) const {
  return request.find(http::field::origin) != request.end();
}

bool AccessPolicy::origin_allowed(const HttpRequest& request) const {
  auto origins = request.equal_range(http::field::origin);
  // A single foreign field among several refuses the request, and without any the loop never runs.
  // The comparison is exact, scheme and port included, so "null" is refused too.
  for (auto field = origins.first; field != origins.second; ++field) {
    std::string_view origin = field->value();
    bool own = origin == "http://" + loopback_host_ || origin == "http://" + localhost_host_ ||
               std::ranges::find(host_asset_origins, origin) != std::end(host_asset_origins);
    if (!own) return false;
  }
  return true;
}

bool AccessPolicy::bearer_matches(std::string_view authorization) const {
  authorization = trim(authorization);
  // "bearer  abc" splits at the first blank: the scheme matches in any case, and trimming the rest
  // drops the second blank, leaving "abc".
  std::size_t blank = authorization.find(' ');
  if (blank == std::string_view::npos || !equal_ignoring_case(authorization.substr(0, blank), "Bearer"))
    return false;
  return token_matches(trim(authorization.substr(blank + 1)));
}

bool AccessPolicy::cookie_matches(std::string_view cookie_header) const {
  while (!cookie_header.empty()) {
    std::size_t separator = cookie_header.find(';');
    std::string_view pair = trim(cookie_header.substr(0, separator));
    cookie_header =
        separator == std::string_view::npos ? std::string_view() : cookie_header.substr(separator + 1);
    std::size_t equals = pair.find('=');
    // Cookies of other names are passed over. A wrong value under the right name does not end the
    // search either, as a header may hold the same name more than once.
    if (equals == std::string_view::npos || trim(pair.substr(0, equals)) != cookie_name_) continue;
    if (equal_in_constant_time(trim(pair.substr(equals + 1)), session_value_)) return true;
  }
  return false;
}

Credential AccessPolicy::credential_of(const HttpRequest& request) const {
  // A bearer token that does not match is no refusal: the further fields and then the cookies are
  // still tried.
  for (auto [field, end] = request.equal_range(http::field::authorization); field != end; ++field) {
    if (bearer_matches(field->value())) return Credential::bearer;
  }
  for (auto [field, end] = request.equal_range(http::field::cookie); field != end; ++field) {
    if (cookie_matches(field->value())) return Credential::cookie;
  }
  return Credential::none;
}

std::string AccessPolicy::session_cookie_header() const {
  // HttpOnly hides the value from the page's scripts. With no lifetime given, the browser keeps it
  // for its session only, and with no Domain it returns it only to the host name that set it.
  return cookie_name_ + "=" + session_value_ + "; HttpOnly; SameSite=Strict; Path=/";
}

}  // namespace kestrune::sidecar
