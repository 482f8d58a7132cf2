// The signed-in account: the profile the sign-in service gave for its token, and the tokens.
#pragma once

#include <optional>
#include <string>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct Account {
  std::optional<std::string> id;  // the sign-in service's id of the user
  std::optional<std::string> name;
  std::optional<std::string> github_login;
  std::optional<std::string> email;
  std::optional<std::string> avatar_url;
  std::optional<std::string> team_org_id;
  std::string orgs_json = "[]";  // JSON text: an array of {id, name, role}
};

class AccountRepository {
 public:
  explicit AccountRepository(Database& database) : database_(database) {}

  // Null while nobody is signed in.
  Result<std::optional<Account>> signed_in();

  // Makes `profile` the signed-in account, replacing any earlier one, and keeps its tokens.
  Result<void> store_sign_in(const Account& profile, const std::string& access_token,
                             const std::optional<std::string>& refresh_token);
  // The profile the sign-in service now gives for the signed-in account, its tokens kept; nothing
  // when another account has signed in meanwhile.
  Result<void> update_profile(const Account& profile);
  // Null while nobody is signed in.
  Result<std::optional<std::string>> access_token();
  // Forgets the account and its tokens; the GitHub token stays.
  Result<void> sign_out();
  Result<void> store_github_token(const std::string& token);
  // Forgets the GitHub token; the signed-in account stays.
  Result<void> forget_github_token();
  // Null while no GitHub token was handed over.
  Result<std::optional<std::string>> github_token();

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
