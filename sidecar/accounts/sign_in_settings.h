// Where the sign-in service is: the origin tokens are checked at, and the authorities trusted there.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestrune::sidecar {

struct SignInSettings {
  std::string origin;                  // "scheme://host[:port]", no closing "/"
  std::optional<std::string> ca_file;  // a PEM file of authorities to trust instead of the system's
};

// KESTRUNE_SIGN_IN_ORIGIN when set and not empty, else the built-in origin; KESTRUNE_SIGN_IN_CA_FILE
// when set and not empty. Either may be null. The origin is refused unless it is https, or http to
// a loopback host: tokens must not travel in the clear over a network.
Result<SignInSettings> resolve_sign_in_settings(const char* origin_variable, const char* ca_file_variable);

// The origin without its closing "/" when it is https, or http to a loopback host; null for
// anything else. Other services the server talks to (GitHub) follow the same rule.
std::optional<std::string> secure_origin(std::string_view origin);

}  // namespace kestrune::sidecar
