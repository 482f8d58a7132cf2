/*
 * Sends an access token to the sign-in service and turns the answer into an Account. profile_of
 * makes the request and sorts what can go wrong into four kinds, so that a caller can tell a bad
 * token from a service in trouble. Only a 200 answer whose body is a JSON object reaches
 * profile_from_answer. That function cannot fail on missing or mistyped members: it leaves the
 * field unset, or drops the organisation concerned.
 */
#include "sidecar/accounts/sign_in_service.h"

#include <nlohmann/json.hpp>

#include "common/untrusted_json.h"
#include "sidecar/http/api_message.h"

namespace kestrune::sidecar {

namespace {

constexpr long sign_in_connect_timeout_ms = 5'000;
constexpr long sign_in_total_timeout_ms = 15'000;

std::optional<std::string> text_member(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

// Ids may come as numbers; the account's records keep them as text.
std::optional<std::string> id_member(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  // The integer 42 and the text "42" both give "42", so ids compare equal whichever form the
  // service sends. A number with a fraction is no id and gives nullopt.
  if (found != object.end() && found->is_number_integer()) return found->dump();
  return text_member(object, name);
}

}  // namespace

SignInService::SignInService(SignInSettings settings)
    : origin_(std::move(settings.origin)),
      client_(platform::HttpClientSettings{.total_timeout_ms = sign_in_total_timeout_ms,
                                           .connect_timeout_ms = sign_in_connect_timeout_ms,
                                           .use_proxy = false,
                                           .ca_file = std::move(settings.ca_file)}) {}

std::expected<Account, TokenCheckError> SignInService::profile_of(const std::string& access_token) const {
  const platform::HttpRequest request{
      .method = "GET",
      .url = origin_ + "/api/auth/me",
      .headers = {{"Authorization", "Bearer " + access_token}, {"Accept", "application/json"}},
      .body = std::nullopt};
  auto answer = client_.send(request);
  if (!answer) {
    return std::unexpected(
        TokenCheckError{TokenCheckFailure::unreachable,
                        "The sign-in service could not be reached: " + answer.error().description});
  }
  // Only these two statuses blame the token. Everything below leaves open whether it is valid, so
  // a caller should not treat those failures as a sign-out.
  if (answer->status == 401 || answer->status == 403) {
    return std::unexpected(
        TokenCheckError{TokenCheckFailure::rejected, "The sign-in service did not accept the token."});
  }
  // Server errors are kept apart from other unexpected statuses: 503 becomes unavailable, while
  // 302 or 404 becomes invalid.
  if (answer->status >= 500 && answer->status <= 599) {
    return std::unexpected(
        TokenCheckError{TokenCheckFailure::unavailable,
                        "The sign-in service answered with status " + std::to_string(answer->status) + "."});
  }
  if (answer->status != 200) {
    return std::unexpected(
        TokenCheckError{TokenCheckFailure::invalid,
                        "The sign-in service answered with status " + std::to_string(answer->status) + "."});
  }
  nlohmann::json profile = parse_untrusted_json(answer->body);
  // The object test matters for valid JSON too: a body such as "[]" or "null" parses, but has no
  // members to read.
  if (profile.is_discarded() || !profile.is_object()) {
    return std::unexpected(
        TokenCheckError{TokenCheckFailure::invalid, "The sign-in service answered without a profile."});
  }
  return profile_from_answer(profile);
}

// Works on the parsed answer alone, without a request. The caller must pass an object, as
// profile_of makes sure of before the call.
Account profile_from_answer(const nlohmann::json& answer) {
  Account account;
  account.id = id_member(answer, "id");
  account.name = text_member(answer, "name");
  account.github_login = text_member(answer, "github_login");
  account.email = text_member(answer, "email");
  account.avatar_url = text_member(answer, "avatar_url");
  account.team_org_id = id_member(answer, "team_org_id");
  nlohmann::json orgs = nlohmann::json::array();
  auto listed = answer.find("orgs");
  if (listed != answer.end() && listed->is_array()) {
    for (const nlohmann::json& org : *listed) {
      if (!org.is_object()) continue;
      auto id = id_member(org, "id");
      // An organisation without a usable id is left out entirely, whereas a missing name or role
      // only leaves out that key.
      if (!id) continue;
      nlohmann::json kept = {{"id", *id}};
      if (auto name = text_member(org, "name")) kept["name"] = *name;
      if (auto role = text_member(org, "role")) kept["role"] = *role;
      orgs.push_back(std::move(kept));
    }
  }
  // A missing or mistyped "orgs" is stored as an empty array, so the field does not show whether
  // the service sent an empty list or none.
  account.orgs_json = dump_json(orgs);
  return account;
}

}  // namespace kestrune::sidecar
