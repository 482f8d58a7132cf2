// Asking the GitHub API about the account a stored token belongs to: who it is and its repositories.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "common/result.h"
#include "platform/http_client.h"

namespace kestrune::sidecar {

struct GitHubSettings {
  std::string api_origin;  // "scheme://host[:port]", no closing "/"
};

// KESTRUNE_GITHUB_API_ORIGIN when set and not empty, else GitHub's public API. Refused unless it
// is https, or http to a loopback host, as the sign-in origin: the token travels with each request.
Result<GitHubSettings> resolve_github_settings(const char* origin_variable);

enum class GitHubFailure {
  rejected,     // the token is not (or no longer) valid
  unreachable,  // no answer, or an answer of no use
};

struct GitHubError {
  GitHubFailure failure;
  std::string detail;  // never holds the token
};

class GitHubService {
 public:
  explicit GitHubService(GitHubSettings settings);

  // {login, name, avatar_url} of the token's account.
  std::expected<nlohmann::json, GitHubError> account(const std::string& token) const;
  // The account's repositories as GitHubRepo records, most recently pushed first.
  std::expected<nlohmann::json, GitHubError> repositories(const std::string& token) const;

 private:
  std::expected<nlohmann::json, GitHubError> get(const std::string& path, const std::string& token) const;

  std::string origin_;
  platform::HttpClient client_;
};

}  // namespace kestrune::sidecar
