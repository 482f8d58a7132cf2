/*
 * Talks to two GitHub origins with one HTTP client: the API through get, with a bearer token, and
 * the web site through post_to_web, for the device sign-in. Both helpers turn transport failures
 * and unusable bodies into a GitHubError, so the public methods deal only with parsed JSON and a
 * small set of failure kinds. Members missing from an answer, or of the wrong type, become null or
 * empty text instead of raising an error. The device flow starts with start_device_authorisation,
 * whose device code is then handed to poll_device_authorisation until that reports something other
 * than pending. The service keeps no token or device code between calls; the caller supplies them.
 */
#include "sidecar/accounts/github_service.h"

#include <algorithm>
#include <cctype>

#include "common/untrusted_json.h"
#include "kestrune/build_settings.h"
#include "sidecar/accounts/sign_in_settings.h"

namespace kestrune::sidecar {

namespace {

constexpr std::string_view public_api_origin = "https://api.github.com";
constexpr std::string_view public_web_origin = "https://github.com";
// What the device flow asks for: the repositories (private ones too) and the account's name.
constexpr std::string_view device_scope = "repo read:user";
constexpr std::int64_t least_poll_interval = 5;
constexpr long connect_timeout_ms = 5'000;
constexpr long total_timeout_ms = 20'000;
constexpr std::size_t largest_answer = 16 * 1024 * 1024;
// 100 repositories a page; ten pages are more than anyone picks from in a dialog.
constexpr int repository_pages = 10;

// A missing member and one of another type both give JSON null, so the key is present in the
// resulting record either way.
nlohmann::json text_or_null(const nlohmann::json& object, const char* name) {
  auto found = object.find(name);
  if (found == object.end() || !found->is_string()) return nullptr;
  return *found;
}

// Copies a chosen set of members, so whatever else GitHub sends about a repository goes no
// further. "private" is a boolean in the record even when the answer lacks it, and then reads
// false.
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

// The page opens this address with the system: only an https one, or http on loopback.
bool is_secure_page(std::string_view address) {
  std::size_t scheme_end = address.find("://");
  if (scheme_end == std::string_view::npos) return false;
  std::size_t path_start = address.find('/', scheme_end + 3);
  if (path_start == std::string_view::npos) return false;
  // secure_origin sees only the part before the path, so the second test runs over the whole
  // address and refuses spaces and control characters in the path and query as well.
  return secure_origin(address.substr(0, path_start)).has_value() &&
         std::ranges::none_of(address, [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

}  // namespace

Result<GitHubSettings> resolve_github_settings(const char* api_origin_variable,
                                               const char* web_origin_variable) {
  const auto setting = [](const char* variable, std::string_view fallback) {
    // The views borrow the caller's text or a constant, which is enough because the checked
    // origins are copied into strings before this function returns.
    return variable != nullptr && *variable != '\0' ? std::string_view(variable) : fallback;
  };
  std::string_view api = setting(api_origin_variable, public_api_origin);
  std::string_view web = setting(web_origin_variable, public_web_origin);
  auto checked_api = secure_origin(api);
  if (!checked_api)
    return failure(
        "The GitHub API origin must be an https origin, or an http origin on a loopback address: " +
        std::string(api));
  auto checked_web = secure_origin(web);
  if (!checked_web)
    return failure(
        "The GitHub web origin must be an https origin, or an http origin on a loopback address: " +
        std::string(web));
  // The client id comes from the build alone and may be empty; start_device_authorisation is where
  // that is reported, so the token-based calls still work without it.
  return GitHubSettings{std::move(*checked_api), std::move(*checked_web),
                        std::string(build_settings::github_client_id)};
}

// The time limits belong to the client and so hold for each request separately. A method that
// makes several requests, such as repositories with up to ten, can take a multiple of the total
// limit.
GitHubService::GitHubService(GitHubSettings settings)
    : origin_(std::move(settings.api_origin)),
      web_origin_(std::move(settings.web_origin)),
      client_id_(std::move(settings.client_id)),
      client_(platform::HttpClientSettings{.total_timeout_ms = total_timeout_ms,
                                           .connect_timeout_ms = connect_timeout_ms,
                                           .use_proxy = false}) {}

// `path` is appended to the origin unescaped, so callers must pass a ready request path that
// begins with a slash. The failure kind decides what callers do next: rejected speaks about the
// token, absent about the thing asked for, and unreachable covers everything that gives no usable
// answer.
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
  if (answer->status == 401)
    return std::unexpected(GitHubError{GitHubFailure::rejected, "GitHub did not accept the stored token."});
  // 403 is reported in the same way as 404, and check_organisation_admin relies on this: either
  // status on a membership means that the user is no admin.
  if (answer->status == 404 || answer->status == 403)
    return std::unexpected(GitHubError{GitHubFailure::absent, "GitHub knows no such thing."});
  if (answer->status != 200)
    return std::unexpected(GitHubError{
        GitHubFailure::unreachable, "GitHub answered with status " + std::to_string(answer->status) + "."});
  // A parse failure shows up as a discarded value, which has to be tested before the body is used.
  auto body = parse_untrusted_json(answer->body);
  if (body.is_discarded())
    return std::unexpected(GitHubError{GitHubFailure::unreachable, "GitHub's answer is not JSON."});
  return body;
}

std::expected<nlohmann::json, GitHubError> GitHubService::account(const std::string& token) const {
  auto user = get("/user", token);
  if (!user) return user;
  // get accepts any JSON value, so the shape has to be checked here before members are looked up.
  if (!user->is_object())
    return std::unexpected(GitHubError{GitHubFailure::unreachable, "GitHub's answer is not an account."});
  return nlohmann::json{{"login", text_or_null(*user, "login")},
                        {"name", text_or_null(*user, "name")},
                        {"avatar_url", text_or_null(*user, "avatar_url")}};
}

bool is_github_login(std::string_view login) {
  if (login.empty() || login.size() > 39 || login.front() == '-' || login.back() == '-') return false;
  if (login.find("--") != std::string_view::npos) return false;
  // The character is taken as unsigned because std::isalnum is undefined for negative values other
  // than EOF, which bytes above 0x7f would be where char is signed.
  return std::ranges::all_of(login, [](unsigned char c) { return std::isalnum(c) != 0 || c == '-'; });
}

// Asks three questions in order: does the token work, does the login exist with the expected id,
// and is the token's user an active admin there. The order gives "absent" its meaning, since it
// becomes unknown_login at the second request and not_admin at the third. Findings about the token
// or the organisation are ordinary results; a GitHubError is left for cases where nothing could be
// found out.
std::expected<OrganisationCheck, GitHubError> GitHubService::check_organisation_admin(
    const std::string& token, const std::string& login, std::int64_t id) const {
  // A rejected token is one of the possible check results, so it is moved from the error side to
  // the value side; other failures pass through unchanged.
  const auto refused = [](const GitHubError& error) -> std::expected<OrganisationCheck, GitHubError> {
    if (error.failure == GitHubFailure::rejected) return OrganisationCheck::token_rejected;
    return std::unexpected(error);
  };
  // Only the success of this request matters; the account in the body is not used.
  auto user = get("/user", token);
  if (!user) return refused(user.error());
  auto organisation = get("/orgs/" + login, token);
  if (!organisation) {
    if (organisation.error().failure == GitHubFailure::absent) return OrganisationCheck::unknown_login;
    return refused(organisation.error());
  }
  // An answer that is not an object is given the end iterator, so the test below treats it like an
  // object without an id.
  auto found_id = organisation->is_object() ? organisation->find("id") : organisation->end();
  // The login alone is not enough, because a login can be given up and taken by another
  // organisation while ids stay put. If the caller expects 42 and GitHub now reports 43, the
  // result is other_id.
  if (found_id == organisation->end() || !found_id->is_number_integer() ||
      found_id->get<std::int64_t>() != id)
    return OrganisationCheck::other_id;
  // The token's own membership: GitHub shows it only to a member.
  auto membership = get("/user/memberships/orgs/" + login, token);
  if (!membership) {
    if (membership.error().failure == GitHubFailure::absent) return OrganisationCheck::not_admin;
    return refused(membership.error());
  }
  const auto text = [&](const char* name) {
    auto found = membership->is_object() ? membership->find(name) : membership->end();
    return found != membership->end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  // Both members must fit: an invited admin whose state is still "pending" is not confirmed, nor
  // is an active member with the role "member". Missing members read as empty text and fail too.
  if (text("state") != "active" || text("role") != "admin") return OrganisationCheck::not_admin;
  return OrganisationCheck::confirmed;
}

// Gathers the pages into one array. An error on any page discards what was collected before it, so
// the caller gets either an error or a list without gaps between pages. The list stops at 1000
// entries.
std::expected<nlohmann::json, GitHubError> GitHubService::repositories(const std::string& token) const {
  nlohmann::json records = nlohmann::json::array();
  for (int page = 1; page <= repository_pages; ++page) {
    auto listed = get("/user/repos?per_page=100&sort=pushed&page=" + std::to_string(page), token);
    if (!listed) return listed;
    if (!listed->is_array())
      return std::unexpected(GitHubError{GitHubFailure::unreachable, "GitHub's answer is not a list."});
    for (const nlohmann::json& repository : *listed) {
      if (repository.is_object()) records.push_back(repository_record(repository));
    }
    // A page that is not full is the last one. The raw page size is compared, not the records
    // kept, since skipped entries would otherwise end the loop early. With 250 repositories the
    // third page has 50 and ends it; with exactly 200 an empty third page does.
    if (listed->size() < 100) break;
  }
  return records;
}

// The status is not turned into a failure here: any JSON object is handed back, refusals included,
// and the callers must look for "error" or for missing members themselves.
std::expected<nlohmann::json, GitHubError> GitHubService::post_to_web(const std::string& path,
                                                                      const nlohmann::json& body) const {
  const platform::HttpRequest request{.method = "POST",
                                      .url = web_origin_ + path,
                                      .headers = {{"Content-Type", "application/json"},
                                                  {"Accept", "application/json"},
                                                  {"User-Agent", "kestrune-server"}},
                                      .body = body.dump(),
                                      .max_body_bytes = 64 * 1024};
  auto answer = client_.send(request);
  if (!answer)
    return std::unexpected(GitHubError{GitHubFailure::unreachable,
                                       "GitHub could not be reached: " + answer.error().description});
  auto parsed = parse_untrusted_json(answer->body);
  // The device endpoints answer their refusals as JSON objects too, some of them with status 200.
  if (parsed.is_discarded() || !parsed.is_object())
    return std::unexpected(
        GitHubError{GitHubFailure::unreachable,
                    "GitHub answered with status " + std::to_string(answer->status) + " and no JSON."});
  return parsed;
}

std::expected<DeviceAuthorisation, GitHubError> GitHubService::start_device_authorisation() const {
  if (client_id_.empty())
    return std::unexpected(
        GitHubError{GitHubFailure::unreachable,
                    "This build has no GitHub application to authorise: its client id is empty."});
  auto answer = post_to_web("/login/device/code", {{"client_id", client_id_}, {"scope", device_scope}});
  if (!answer) return std::unexpected(answer.error());
  const auto text = [&](const char* name) {
    auto found = answer->find(name);
    return found != answer->end() && found->is_string() ? found->get<std::string>() : std::string();
  };
  // The interval starts at the minimum, so an answer without a usable "interval" still gives the
  // page a polling pace.
  DeviceAuthorisation authorisation{text("device_code"), text("user_code"), text("verification_uri"),
                                    least_poll_interval};
  // This is also where a refusal from GitHub is noticed, since such an object carries no codes.
  // Its "error_description" is then passed on when there is one.
  if (authorisation.device_code.empty() || authorisation.user_code.empty() ||
      !is_secure_page(authorisation.verification_uri)) {
    std::string refusal = text("error_description");
    return std::unexpected(GitHubError{
        GitHubFailure::unreachable, refusal.empty() ? "GitHub gave no device code." : "GitHub: " + refusal});
  }
  auto interval = answer->find("interval");
  // GitHub may lengthen the interval but not shorten it below the minimum: 10 stays 10, while 2, 0
  // or a negative number becomes 5.
  if (interval != answer->end() && interval->is_number_integer())
    authorisation.interval = std::max(least_poll_interval, interval->get<std::int64_t>());
  return authorisation;
}

// Makes a single request and does not wait, so the caller has to keep the interval between polls.
// A DevicePoll describes how the authorisation stands, including its refusal; the error side means
// that this poll brought no usable answer.
std::expected<DevicePoll, GitHubError> GitHubService::poll_device_authorisation(
    const std::string& device_code) const {
  auto answer = post_to_web("/login/oauth/access_token",
                            {{"client_id", client_id_},
                             {"device_code", device_code},
                             {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"}});
  if (!answer) return std::unexpected(answer.error());
  auto token = answer->find("access_token");
  // The token is looked for before any error code, and an empty one counts as none.
  if (token != answer->end() && token->is_string() && !token->get_ref<const std::string&>().empty())
    return DevicePoll{DevicePollState::complete, token->get<std::string>(), ""};
  auto error = answer->find("error");
  std::string code = error != answer->end() && error->is_string() ? error->get<std::string>() : "";
  // Neither code ends the authorisation, so the default DevicePoll is returned: pending, with no
  // token and no error text.
  if (code == "authorization_pending" || code == "slow_down") return DevicePoll{};
  auto description = answer->find("error_description");
  // Picks the most telling text at hand: the description, else the bare code such as
  // "access_denied", else a fixed sentence when the answer has neither.
  std::string text = description != answer->end() && description->is_string()
                         ? description->get<std::string>()
                     : code.empty() ? "GitHub gave no token."
                                    : code;
  if (code == "expired_token") return DevicePoll{DevicePollState::expired, "", text};
  // Every remaining code lands here, unknown ones and a missing one included, so an unexpected
  // answer ends the polling instead of prolonging it.
  return DevicePoll{DevicePollState::refused, "", text};
}

}  // namespace kestrune::sidecar
