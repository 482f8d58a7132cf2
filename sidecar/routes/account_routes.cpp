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
  };
}

}  // namespace kestrune::sidecar
