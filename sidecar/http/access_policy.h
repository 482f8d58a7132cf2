// Who may talk to the server: requests addressed to its own loopback address that carry the
// internal token, as a bearer credential or as the session cookie the page is given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecar/http/http_types.h"

namespace kestrune::sidecar {

inline constexpr std::string_view session_cookie_name = "kestrune_session";
inline constexpr std::string_view token_query_parameter = "_dt";

class AccessPolicy {
 public:
  static Result<AccessPolicy> create(std::string internal_token, std::uint16_t port);

  // Host must be exactly "127.0.0.1:<port>" or "localhost:<port>": a page on another site that
  // resolves its own name to loopback (DNS rebinding) sends its own name.
  bool host_allowed(const HttpRequest& request) const;
  bool has_credentials(const HttpRequest& request) const;
  bool token_matches(std::string_view candidate) const;

  // The Set-Cookie value that hands the page its session.
  std::string session_cookie_header() const;

 private:
  AccessPolicy(std::string internal_token, std::string session_value, std::uint16_t port);

  bool bearer_matches(std::string_view authorization) const;
  bool cookie_matches(std::string_view cookie_header) const;

  std::string token_;
  // Derived from the token, so the cookie never holds the token itself.
  std::string session_value_;
  std::string loopback_host_;
  std::string localhost_host_;
};

}  // namespace kestrune::sidecar
