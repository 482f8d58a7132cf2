#include "sidecar/routes/account_routes.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/accounts/sign_in_service.h"
#include "sidecar/http/request_body.h"
#include "sidecar/store/account_repository.h"

namespace kestrune::sidecar {

namespace {

nlohmann::json account_status(const std::optional<Account>& account) {
  if (!account) return {{"authenticated", false}, {"orgs", nlohmann::json::array()}};
  nlohmann::json orgs = parsed_or(account->orgs_json, nlohmann::json::array());
  nlohmann::json status = {{"authenticated", true},
                           {"id", nullable(account->id)},
                           {"name", nullable(account->name)},
                           {"github_login", nullable(account->github_login)},
                           {"email", nullable(account->email)},
                           {"avatar_url", nullable(account->avatar_url)},
                           {"orgs", orgs.is_array() ? orgs : nlohmann::json::array()}};
  if (account->team_org_id) status["team_org_id"] = *account->team_org_id;
  return status;
}

// The token a hand-over carries; an empty one is refused, so a broken exchange answer can never
// replace a valid session with nothing. Control characters could not travel in a header field.
Checked<std::string> handed_over_token(const nlohmann::json& body) {
  auto token = text_field(body, {"token"}, 100000);
  if (!token) return std::unexpected(token.error());
  if (!*token || (*token)->empty())
    return std::unexpected(bad_request("token is required.", "INVALID_TOKEN"));
  if (std::ranges::any_of(**token, [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return std::unexpected(bad_request("token must not contain control characters.", "INVALID_TOKEN"));
  return **token;
}

// The page tells the user what went wrong by the code alone.
ApiResponse refused_sign_in(const TokenCheckError& error) {
  switch (error.failure) {
    case TokenCheckFailure::rejected:
      return ApiResponse::error(401, "INVALID_TOKEN", error.detail);
    case TokenCheckFailure::unreachable:
      return ApiResponse::error(502, "AUTH_SERVICE_UNREACHABLE", error.detail);
    case TokenCheckFailure::unavailable:
      return ApiResponse::error(503, "AUTH_SERVICE_UNAVAILABLE", error.detail);
    case TokenCheckFailure::invalid:
      break;
  }
  return ApiResponse::error(502, "AUTH_SERVICE_INVALID", error.detail);
}

struct AccountStores {
  AccountStores(Database& database, const SignInSettings& settings) : accounts(database), sign_in(settings) {}
  AccountRepository accounts;
  SignInService sign_in;
};

// The tokens are kept only once the sign-in service has said whose they are; the question is asked
// before the database is touched, so a slow service holds no lock.
Result<ApiResponse> store_sign_in(AccountStores& stores, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto token = handed_over_token(*body);
  if (!token) return token.error();
  auto refresh_token = text_field(*body, {"refresh_token"}, 100000);
  if (!refresh_token) return refresh_token.error();
  const std::optional<std::string> refresh =
      *refresh_token && !(*refresh_token)->empty() ? *refresh_token : std::nullopt;

  auto profile = stores.sign_in.profile_of(*token);
  if (!profile) return refused_sign_in(profile.error());
  if (auto stored = stores.accounts.store_sign_in(*profile, *token, refresh); !stored)
    return failure(stored.error());
  return ApiResponse::json({{"ok", true}});
}

Result<ApiResponse> store_github_token(AccountRepository& accounts, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto token = handed_over_token(*body);
  if (!token) return token.error();
  if (auto stored = accounts.store_github_token(*token); !stored) return failure(stored.error());
  return ApiResponse::json({{"ok", true}});
}

}  // namespace

std::vector<Route> account_routes(const RouteContext& context) {
  auto stores = std::make_shared<AccountStores>(context.database, context.sign_in);
  const auto keep_github_token = [stores](const ApiRequest& request) {
    return store_github_token(stores->accounts, request);
  };
  return {
      {HttpMethod::get, "/api/pro/status",
       [stores](const ApiRequest&) -> Result<ApiResponse> {
         auto account = stores->accounts.signed_in();
         if (!account) return failure(account.error());
         return ApiResponse::json(account_status(*account));
       }},
      {HttpMethod::post, "/api/pro/auth/callback",
       [stores](const ApiRequest& request) { return store_sign_in(*stores, request); }},
      {HttpMethod::post, "/api/pro/sign-out",
       [stores](const ApiRequest&) -> Result<ApiResponse> {
         if (auto forgotten = stores->accounts.sign_out(); !forgotten) return failure(forgotten.error());
         return ApiResponse::json({{"ok", true}});
       }},
      // The page hands the GitHub token over under the first path, the desktop host under the second.
      {HttpMethod::post, "/api/github/credentials", keep_github_token},
      {HttpMethod::post, "/api/github/auth/store-token", keep_github_token},
  };
}

}  // namespace kestrune::sidecar
