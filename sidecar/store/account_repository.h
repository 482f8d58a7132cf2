// The signed-in account, as the sign-in hand-over leaves it.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct Account {
  std::optional<std::string> name;
  std::optional<std::string> github_login;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
  std::optional<std::string> team_org_id;
  std::string orgs_json;  // JSON text: an array of {id, name, role}
};

class AccountRepository {
 public:
  explicit AccountRepository(Database& database) : database_(database) {}

  // Null while nobody is signed in.
  Result<std::optional<Account>> signed_in();

  // Keeps the sign-in service's tokens and makes the account signed in; its profile stays as it was.
  Result<void> store_sign_in(const std::string& access_token, const std::optional<std::string>& refresh_token);
  Result<void> store_github_token(const std::string& token);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
