// Asking the GitHub API about the account a stored token belongs to: who it is and its repositories.
#pragma once

#include <cstdint>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "platform/http_client.h"

namespace kestrune::sidecar {

struct GitHubSettings {
  std::string api_origin;  // "scheme://host[:port]", no closing "/"
  // GitHub's web site: the device authorisation is asked there, and repositories are cloned from it.
  std::string web_origin = "https://github.com";
  std::string client_id;  // the OAuth application's id, a build setting
};

// KESTRUNE_GITHUB_API_ORIGIN and KESTRUNE_GITHUB_WEB_ORIGIN when set and not empty, else GitHub's
// public API and web site. Each is refused unless it is https, or http to a loopback host, as the
// sign-in origin: tokens and device codes travel with the requests.
Result<GitHubSettings> resolve_github_settings(const char* api_origin_variable,
                                               const char* web_origin_variable);

// GitHub's answer to a device authorisation request, as the page is given it.
struct DeviceAuthorisation {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::int64_t interval = 5;  // seconds
};

enum class DevicePollState { pending, complete, expired, refused };

struct DevicePoll {
  DevicePollState state = DevicePollState::pending;
  std::string token;  // when complete
  std::string error;  // when expired or refused: GitHub's text
};

enum class GitHubFailure {
  rejected,     // the token is not (or no longer) valid
  unreachable,  // no answer, or an answer of no use
  absent,       // GitHub has no such thing, or does not show it to this token
};

// What GitHub said about binding an organisation to a team.
enum class OrganisationCheck {
  confirmed,       // the login has that id, and the token's user is an active admin of it
  unknown_login,   // no organisation of that login
  other_id,        // the login belongs to an organisation of another id
  not_admin,       // the token's user is no active admin of it
  token_rejected,  // the token does not work
};

struct GitHubError {
  GitHubFailure failure;
  std::string detail;  // never holds the token
};

// 1 to 39 letters, digits or single hyphens, not at either end.
bool is_github_login(std::string_view login);

class GitHubService {
 public:
  explicit GitHubService(GitHubSettings settings);

  // {login, name, avatar_url} of the token's account.
  std::expected<nlohmann::json, GitHubError> account(const std::string& token) const;
  // The account's repositories as GitHubRepo records, most recently pushed first.
  std::expected<nlohmann::json, GitHubError> repositories(const std::string& token) const;

  // `login` must be a GitHub login (see is_github_login): it goes into request paths.
  std::expected<OrganisationCheck, GitHubError> check_organisation_admin(const std::string& token,
                                                                         const std::string& login,
                                                                         std::int64_t id) const;

  // Starts a device authorisation for repository access.
  std::expected<DeviceAuthorisation, GitHubError> start_device_authorisation() const;
  // Asks once whether the user has entered the code yet.
  std::expected<DevicePoll, GitHubError> poll_device_authorisation(const std::string& device_code) const;

 private:
  std::expected<nlohmann::json, GitHubError> get(const std::string& path, const std::string& token) const;
  // A POST of a JSON object to the web origin, answered as a JSON object.
  std::expected<nlohmann::json, GitHubError> post_to_web(const std::string& path,
                                                         const nlohmann::json& body) const;

  std::string origin_;
  std::string web_origin_;
  std::string client_id_;
  platform::HttpClient client_;
};

}  // namespace kestrune::sidecar
