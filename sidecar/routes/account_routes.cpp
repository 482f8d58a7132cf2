#include "sidecar/routes/account_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/routes/request_body.h"
#include "sidecar/store/account_repository.h"

namespace kestrune::sidecar {

namespace http = boost::beast::http;

namespace {

nlohmann::json account_status(const std::optional<Account>& account) {
  if (!account) return {{"authenticated", false}, {"orgs", nlohmann::json::array()}};
  nlohmann::json orgs = parsed_or(account->orgs_json, nlohmann::json::array());
  nlohmann::json status = {{"authenticated", true},
                           {"name", nullable(account->name)},
                           {"github_login", nullable(account->github_login)},
                           {"email", nullable(account->email)},
                           {"avatar_url", nullable(account->avatar_url)},
                           {"orgs", orgs.is_array() ? orgs : nlohmann::json::array()}};
  if (account->team_org_id) status["team_org_id"] = *account->team_org_id;
  return status;
}

// The token a hand-over carries; an empty one is refused, so a broken exchange answer can never
// replace a valid session with nothing.
Checked<std::string> handed_over_token(const nlohmann::json& body) {
  auto token = text_field(body, {"token"}, 100000);
  if (!token) return std::unexpected(token.error());
  if (!*token || (*token)->empty()) return std::unexpected(bad_request("token is required.", "INVALID_TOKEN"));
  return **token;
}

Result<ApiResponse> store_sign_in(AccountRepository& accounts, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto token = handed_over_token(*body);
  if (!token) return token.error();
  auto refresh_token = text_field(*body, {"refresh_token"}, 100000);
  if (!refresh_token) return refresh_token.error();
  const std::optional<std::string> refresh =
      *refresh_token && !(*refresh_token)->empty() ? *refresh_token : std::nullopt;
  if (auto stored = accounts.store_sign_in(*token, refresh); !stored) return failure(stored.error());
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
  auto accounts = std::make_shared<AccountRepository>(context.database);
  return {
      {http::verb::get, "/api/pro/status",
       [accounts](const ApiRequest&) -> Result<ApiResponse> {
         auto account = accounts->signed_in();
         if (!account) return failure(account.error());
         return ApiResponse::json(account_status(*account));
       }},
      {http::verb::post, "/api/pro/auth/callback",
       [accounts](const ApiRequest& request) { return store_sign_in(*accounts, request); }},
      {http::verb::post, "/api/github/auth/store-token",
       [accounts](const ApiRequest& request) { return store_github_token(*accounts, request); }},
  };
}

}  // namespace kestrune::sidecar
