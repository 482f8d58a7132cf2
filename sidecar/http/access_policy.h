// Who may talk to the server: requests addressed to its own loopback address that carry the
// internal token, as a bearer credential or as the session cookie the page is given. Browsers
// send the cookie along with requests that other local pages make (cookies do not tell ports
// apart), so those requests must also come from one of the page's own origins and, when they
// change something, carry the page key that only the page itself can read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecar/http/http_types.h"

namespace kestrune::sidecar {

inline constexpr std::string_view session_cookie_prefix = "kestrune_session_";
inline constexpr std::string_view token_query_parameter = "_dt";
// The page key travels in this header on requests and, for the event stream (a browser's
// WebSocket cannot set headers), in this query parameter of the upgrade.
inline constexpr std::string_view page_key_header = "X-Kestrune-Page-Key";
inline constexpr std::string_view page_key_query_parameter = "page_key";

enum class Credential { none, bearer, cookie };

class AccessPolicy {
 public:
  static Result<AccessPolicy> create(std::string internal_token, std::uint16_t port);

  // Host must be exactly "127.0.0.1:<port>" or "localhost:<port>": a page on another site that
  // resolves its own name to loopback (DNS rebinding) sends its own name.
  bool host_allowed(const HttpRequest& request) const;
  bool has_credentials(const HttpRequest& request) const {
    return credential_of(request) != Credential::none;
  }
  // The bearer token wins where a request carries both.
  Credential credential_of(const HttpRequest& request) const;
  bool token_matches(std::string_view candidate) const;
  bool page_key_matches(std::string_view candidate) const;
  // True without an Origin (the host's forwarding, command-line clients); else the Origin must be
  // one of the sidecar's own or one of the host's asset origins.
  bool origin_allowed(const HttpRequest& request) const;
  bool has_origin(const HttpRequest& request) const;

  // The Set-Cookie value that hands the page its session. The name carries the port, so two
  // instances on one machine keep their sessions apart.
  std::string session_cookie_header() const;
  const std::string& session_cookie_name() const { return cookie_name_; }
  // Written into the index page the sidecar serves.
  const std::string& page_key() const { return page_key_; }

 private:
  AccessPolicy(std::string internal_token, std::string session_value, std::string page_key,
               std::uint16_t port);

  bool bearer_matches(std::string_view authorization) const;
  bool cookie_matches(std::string_view cookie_header) const;

  std::string token_;
  // Derived from the token, so the cookie never holds the token itself.
  std::string session_value_;
  std::string page_key_;
  std::string cookie_name_;
  std::string loopback_host_;
  std::string localhost_host_;
};

}  // namespace kestrune::sidecar
