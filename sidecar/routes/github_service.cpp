/*
 * Reads the account and the repositories behind a token from GitHub's API and cuts them down to
 * the fields the page needs. `resolve_github_settings` picks and checks the origin, which the
 * service keeps for its lifetime. `account` and `repositories` both go through `get`, which sorts
 * trouble into `rejected` for a refused token and `unreachable` for the rest. Callers rely on that
 * split to tell a lost connection from a lost login.
 */
#include "sidecar/routes/github_service.h"

#include "sidecar/routes/sign_in_settings.h"

namespace kestrune::sidecar {

namespace {

constexpr std::string_view public_api_origin = "https://api.github.com";
constexpr long connect_timeout_ms = 5'000;
constexpr long total_timeout_ms = 20'000;
// 16 MiB for a single answer, so for the repositories it limits each page and not the whole list.
constexpr std::size_t largest_answer = 16 * 1024 * 1024;
// 100 repositories a page; ten pages are more than anyone picks from in a dialog.
constexpr int repository_pages = 10;

// A missing field and one of another type both become null, so the records built from this always
// have the same keys.
nlohmann::json text_or_null(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return *found;
}

// `private` is true only for a JSON true; a missing or non-boolean value gives false. The type
// test must come before `get<bool>()`, which throws on other types.
nlohmann::json repository_record(const nlohmann::json& repository) {
  auto is_private = repository.find("private");
  return {{"full_name", text_or_null(repository, "full_name")},
          {"name", text_or_null(repository, "name")},
          {"description", text_or_null(repository, "description")},
          {"language", text_or_null(repository, "language")},
          {"default_branch", text_or_null(repository, "default_branch")},
          {"html_url", text_or_null(repository, "html_url")},
          {"clone_url", text_or_null(repository, "clone_url")},
          {"private", is_private != repository.end() && is_private->is_boolean() && is_private->get<bool>()}};
}

}  // namespace

// An unset and an empty variable both select the public API. The default passes through the same
// check as a custom origin. The check matters because the account's token is sent to whatever
// origin comes out of it.
Result<GitHubSettings> resolve_github_settings(const char* origin_variable) {
  std::string_view origin = origin_variable != nullptr && *origin_variable != '\0'
                                ? std::string_view(origin_variable)
                                : public_api_origin;
  auto checked = secure_origin(origin);
  if (!checked)
    return failure(
        "The GitHub API origin must be an https origin, or an http origin on a loopback address: " +
        std::string(origin));
  return GitHubSettings{std::move(*checked)};
}

GitHubService::GitHubService(GitHubSettings settings)
    : origin_(std::move(settings.api_origin)),
      client_(platform::HttpClientSettings{.total_timeout_ms = total_timeout_ms,
                                           .connect_timeout_ms = connect_timeout_ms,
                                           .use_proxy = false}) {}

// `path` is appended to the origin as it stands, so it must start with a slash and bring its own
// query string.
std::expected<nlohmann::json, GitHubError> GitHubService::get(const std::string& path,
                                                              const std::string& token) const {
  const platform::HttpRequest request{.method = "GET",
                                      .url = origin_ + path,
                                      .headers = {{"Authorization", "Bearer " + token},
                                                  {"Accept", "application/vnd.github+json"},
                                                  {"User-Agent", "kestrune-server"}},
                                      .body = std::nullopt,
                                      .max_body_bytes = largest_answer};
  auto answer = client_.send(request);
  if (!answer)
    return std::unexpected(GitHubError{GitHubFailure::unreachable,
                                       "GitHub could not be reached: " + answer.error().description});
  // Only 401 says that the token is bad. Other statuses, such as 403 for a rate limit, must stay
  // `unreachable`, or a valid login would be shown as not connected.
  if (answer->status == 401)
    return std::unexpected(GitHubError{GitHubFailure::rejected, "GitHub did not accept the stored token."});
  if (answer->status != 200)
    return std::unexpected(GitHubError{
        GitHubFailure::unreachable, "GitHub answered with status " + std::to_string(answer->status) + "."});
  // The last argument turns exceptions off, so broken JSON comes back as a discarded value and is
  // tested below.
  auto body = nlohmann::json::parse(answer->body, nullptr, false);
  if (body.is_discarded())
    return std::unexpected(GitHubError{GitHubFailure::unreachable, "GitHub's answer is not JSON."});
  return body;
}

std::expected<nlohmann::json, GitHubError> GitHubService::account(const std::string& token) const {
  // Errors from `get` are passed on unchanged, as both functions return the same type.
  auto user = get("/user", token);
  if (!user) return user;
  if (!user->is_object())
    return std::unexpected(GitHubError{GitHubFailure::unreachable, "GitHub's answer is not an account."});
  return nlohmann::json{{"login", text_or_null(*user, "login")},
                        {"name", text_or_null(*user, "name")},
                        {"avatar_url", text_or_null(*user, "avatar_url")}};
}

std::expected<nlohmann::json, GitHubError> GitHubService::repositories(const std::string& token) const {
  // Starts as an array so that an account without repositories yields an empty list and not null.
  nlohmann::json records = nlohmann::json::array();
  for (int page = 1; page <= repository_pages; ++page) {
    // `per_page` must stay equal to the 100 in the stop test below. Sorting by last push means
    // that, beyond 1000 repositories, the ones left out are those pushed to longest ago.
    auto listed = get("/user/repos?per_page=100&sort=pushed&page=" + std::to_string(page), token);
    // One failed page fails the whole call, and records from earlier pages are dropped rather than
    // returned as if complete.
    if (!listed) return listed;
    if (!listed->is_array())
      return std::unexpected(GitHubError{GitHubFailure::unreachable, "GitHub's answer is not a list."});
    for (const nlohmann::json& repository : *listed) {
      if (repository.is_object()) records.push_back(repository_record(repository));
    }
    // A short page is the last one: 230 repositories come as 100, 100 and 30, and the loop stops
    // after page 3. Exactly 200 cost a third, empty page. The test counts what GitHub sent, so
    // entries skipped above do not end the loop early.
    if (listed->size() < 100) break;
  }
  return records;
}

}  // namespace kestrune::sidecar
