/*
 * Connects a GitHub account by the device flow and answers questions about it with the stored
 * token. Starting the flow records the device code, polling asks GitHub about that code, and a
 * completed poll stores the token that the connection and repository routes then read. The
 * handlers share one `GitHubStores`, which holds the token store, the GitHub client and the codes
 * in progress. Store errors become failures, while GitHub's errors become 401 or 502 answers.
 */
#include "sidecar/routes/github_routes.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <vector>

#include "sidecar/accounts/github_service.h"
#include "sidecar/http/request_body.h"
#include "sidecar/store/account_repository.h"

namespace kestrune::sidecar {

namespace {

// The codes live only in memory, so a restart also ends the flows in progress.
constexpr auto device_code_lifetime = std::chrono::minutes(15);
// Far more than one person starts in a quarter of an hour; the oldest goes first.
constexpr std::size_t most_device_codes = 32;

// The device codes this server handed out, so that a poll can only ask about one of its own.
class IssuedDeviceCodes {
 public:
  // Expired codes are dropped first so that they take no places. Entries are appended in time
  // order, so the front is the oldest: with 32 running, a 33rd pushes out the first, and its next
  // poll gets `UNKNOWN_DEVICE_CODE`.
  void add(const std::string& code) {
    std::lock_guard lock(mutex_);
    prune();
    if (issued_.size() >= most_device_codes) issued_.erase(issued_.begin());
    issued_.emplace_back(code, std::chrono::steady_clock::now());
  }
  // Pruning before the search makes an outdated code unknown even if no new one was added since.
  bool contains(const std::string& code) {
    std::lock_guard lock(mutex_);
    prune();
    return std::ranges::any_of(issued_, [&](const auto& entry) { return entry.first == code; });
  }
  // Removing a code that is already gone does nothing, so two polls that finish together do no
  // harm to the list.
  void remove(const std::string& code) {
    std::lock_guard lock(mutex_);
    std::erase_if(issued_, [&](const auto& entry) { return entry.first == code; });
  }

 private:
  // The caller must hold `mutex_`; locking it again here would be an error, as the mutex is not
  // recursive. The steady clock keeps ages right when the system time is changed.
  void prune() {
    auto oldest = std::chrono::steady_clock::now() - device_code_lifetime;
    std::erase_if(issued_, [&](const auto& entry) { return entry.second < oldest; });
  }
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> issued_;
};

// The mutex inside the device codes makes this type impossible to copy, so it is built in place
// and shared by pointer.
struct GitHubStores {
  GitHubStores(Database& database, const GitHubSettings& settings) : accounts(database), github(settings) {}
  AccountRepository accounts;
  GitHubService github;
  IssuedDeviceCodes device_codes;
};

// Only a rejected token gives 401; every other failure counts as GitHub being out of reach.
ApiResponse github_refusal(const GitHubError& error) {
  if (error.failure == GitHubFailure::rejected)
    return ApiResponse::error(401, "GITHUB_TOKEN_REJECTED", error.detail);
  return ApiResponse::error(502, "GITHUB_UNREACHABLE", error.detail);
}

Result<ApiResponse> connection(GitHubStores& stores) {
  // Has the same keys as the connected answer, so the page reads one shape in both cases.
  const nlohmann::json not_connected = {
      {"connected", false}, {"login", nullptr}, {"name", nullptr}, {"avatar_url", nullptr}};
  auto token = stores.accounts.github_token();
  if (!token) return failure(token.error());
  if (!*token) return ApiResponse::json(not_connected);
  auto account = stores.github.account(**token);
  if (!account) {
    // A token GitHub rejects is shown as not connected rather than as an error, and it stays in
    // the store. `repositories` answers the same rejection with 401.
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
  // Having no token is an error here, with its own code, because there is no list to give;
  // `GITHUB_TOKEN_REJECTED` means a token exists but failed.
  if (!*token) return ApiResponse::error(401, "GITHUB_NOT_CONNECTED", "No GitHub account is connected.");
  auto listed = stores.github.repositories(**token);
  if (!listed) return github_refusal(listed.error());
  return ApiResponse::json(*listed);
}

Result<ApiResponse> start_device_flow(GitHubStores& stores) {
  auto started = stores.github.start_device_authorisation();
  if (!started) return ApiResponse::error(502, "GITHUB_DEVICE_FLOW_FAILED", started.error().detail);
  // Recorded before the answer leaves, so that the page's first poll already finds the code.
  stores.device_codes.add(started->device_code);
  return ApiResponse::json({{"device_code", started->device_code},
                            {"user_code", started->user_code},
                            {"verification_uri", started->verification_uri},
                            {"interval", started->interval}});
}

Result<ApiResponse> poll_device_flow(GitHubStores& stores, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto code = text_field(*body, {"device_code"}, 200);
  if (!code) return code.error();
  // Only codes of this server's own flows go to GitHub: the poll is no way to try others.
  if (!*code || !stores.device_codes.contains(**code))
    return bad_request("device_code is not a device code of a running authorisation.", "UNKNOWN_DEVICE_CODE");
  // The code list is not locked during this request, so a slow answer from GitHub does not hold up
  // other flows.
  auto polled = stores.github.poll_device_authorisation(**code);
  // An answer of no use is one more wait: the next poll asks again.
  if (!polled) return ApiResponse::json({{"status", "pending"}});
  switch (polled->state) {
    case DevicePollState::pending:
      return ApiResponse::json({{"status", "pending"}});
    case DevicePollState::complete:
      // The code is dropped before the token is stored. If storing fails, the flow is over all the
      // same and the user has to start a new one.
      stores.device_codes.remove(**code);
      if (auto stored = stores.accounts.store_github_token(polled->token); !stored)
        return failure(stored.error());
      return ApiResponse::json({{"status", "complete"}});
    case DevicePollState::expired:
      stores.device_codes.remove(**code);
      return ApiResponse::json({{"status", "expired"}, {"error", polled->error}});
    case DevicePollState::refused:
      break;
  }
  // `refused` arrives here, and so would a state the switch does not list. The flow ends, and
  // GitHub's reason goes to the page.
  stores.device_codes.remove(**code);
  return ApiResponse::json({{"status", "error"}, {"error", polled->error}});
}

}  // namespace

std::vector<Route> github_routes(const RouteContext& context) {
  // One instance for all handlers: a code added by the device route must be visible to the poll
  // route.
  auto stores = std::make_shared<GitHubStores>(context.database, context.github);
  return {
      {HttpMethod::get, "/api/github/auth", [stores](const ApiRequest&) { return connection(*stores); }},
      {HttpMethod::get, "/api/github/repos", [stores](const ApiRequest&) { return repositories(*stores); }},
      {HttpMethod::post, "/api/github/auth/device",
       [stores](const ApiRequest&) { return start_device_flow(*stores); }},
      {HttpMethod::post, "/api/github/auth/poll",
       [stores](const ApiRequest& request) { return poll_device_flow(*stores, request); }},
      {HttpMethod::post, "/api/github/auth/disconnect",
       [stores](const ApiRequest&) -> Result<ApiResponse> {
         // Only the stored token is forgotten; GitHub is not called.
         if (auto forgotten = stores->accounts.forget_github_token(); !forgotten)
           return failure(forgotten.error());
         return ApiResponse::json({{"ok", true}});
       }},
  };
}

}  // namespace kestrune::sidecar
