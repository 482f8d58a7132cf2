#include "sidecar/store/account_repository.h"

namespace kestrune::sidecar {

Result<std::optional<Account>> AccountRepository::signed_in() {
  return database_.with_connection([](Connection& connection) -> Result<std::optional<Account>> {
    auto statement = connection.prepare(
        "SELECT name, github_login, email, avatar_url, team_org_id, orgs_json FROM account WHERE id = 1");
    if (!statement) return failure(statement.error());
    auto row = statement->step();
    if (!row) return failure(row.error());
    if (!*row) return std::nullopt;
    return Account{statement->optional_text(0), statement->optional_text(1), statement->optional_text(2),
                   statement->optional_text(3), statement->optional_text(4), statement->text(5)};
  });
}

}  // namespace kestrune::sidecar
