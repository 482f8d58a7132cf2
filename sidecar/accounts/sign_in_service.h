// Asking the sign-in service whose account an access token belongs to, before a hand-over keeps it.
#pragma once

#include <expected>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/http_client.h"
#include "sidecar/accounts/sign_in_settings.h"
#include "sidecar/store/account_repository.h"

namespace kestrune::sidecar {

enum class TokenCheckFailure {
  rejected,     // the service says the token is not valid
  unreachable,  // no answer at all: no connection or a time-out
  unavailable,  // the service answered with a server error
  invalid,      // an answer that is of no use: another status, or a body that is no object
};

struct TokenCheckError {
  TokenCheckFailure failure;
  std::string detail;  // for the answer; never holds the token
};

class SignInService {
 public:
  explicit SignInService(SignInSettings settings);

  // GET <origin>/api/auth/me with the token as bearer: the account's profile, as far as the answer
  // holds its fields.
  std::expected<Account, TokenCheckError> profile_of(const std::string& access_token) const;

 private:
  std::string origin_;
  platform::HttpClient client_;
};

// The profile fields of a /api/auth/me answer; fields of another type count as missing.
Account profile_from_answer(const nlohmann::json& answer);

}  // namespace kestrune::sidecar
