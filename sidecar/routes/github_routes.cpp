#include "sidecar/routes/github_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/routes/github_service.h"
#include "sidecar/store/account_repository.h"

namespace kestrune::sidecar {

namespace http = boost::beast::http;

namespace {

struct GitHubStores {
  GitHubStores(Database& database, const GitHubSettings& settings) : accounts(database), github(settings) {}
  AccountRepository accounts;
  GitHubService github;
};

ApiResponse github_refusal(const GitHubError& error) {
  if (error.failure == GitHubFailure::rejected)
    return ApiResponse::error(401, "GITHUB_TOKEN_REJECTED", error.detail);
  return ApiResponse::error(502, "GITHUB_UNREACHABLE", error.detail);
}

Result<ApiResponse> connection(GitHubStores& stores) {
  const nlohmann::json not_connected = {
      {"connected", false}, {"login", nullptr}, {"name", nullptr}, {"avatar_url", nullptr}};
  auto token = stores.accounts.github_token();
  if (!token) return failure(token.error());
  if (!*token) return ApiResponse::json(not_connected);
  auto account = stores.github.account(**token);
  if (!account) {
    if (account.error().failure == GitHubFailure::rejected) return ApiResponse::json(not_connected);
    return github_refusal(account.error());
  }
  nlohmann::json answer = *account;
  answer["connected"] = true;
  return ApiResponse::json(answer);
}

Result<ApiResponse> repositories(GitHubStores& stores) {
  auto token = stores.accounts.github_token();
  if (!token) return failure(token.error());
  if (!*token) return ApiResponse::error(401, "GITHUB_NOT_CONNECTED", "No GitHub account is connected.");
  auto listed = stores.github.repositories(**token);
  if (!listed) return github_refusal(listed.error());
  return ApiResponse::json(*listed);
}

}  // namespace

std::vector<Route> github_routes(const RouteContext& context) {
  auto stores = std::make_shared<GitHubStores>(context.database, context.github);
  return {
      {http::verb::get, "/api/github/auth", [stores](const ApiRequest&) { return connection(*stores); }},
      {http::verb::get, "/api/github/repos", [stores](const ApiRequest&) { return repositories(*stores); }},
  };
}

}  // namespace kestrune::sidecar
