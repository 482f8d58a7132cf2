/*
 * Keeps at most one signed-in account, always in row 1 of the account table, and the secrets apart
 * from it in credentials, under the names 'account' and 'github'. Signing in and signing out touch
 * both tables and so run in a transaction; the other methods need one statement and take a plain
 * connection. The GitHub token has its own row, so its life does not depend on who is signed in.
 */
#include "sidecar/store/account_repository.h"

namespace kestrune::sidecar {

// An empty table is a success holding nothing, which callers must tell apart from a failed read.
Result<std::optional<Account>> AccountRepository::signed_in() {
  return database_.with_connection([](Connection& connection) -> Result<std::optional<Account>> {
    auto statement = connection.prepare(
        "SELECT user_id, name, github_login, email, avatar_url, team_org_id, orgs_json FROM account WHERE id "
        "= 1");
    if (!statement) return failure(statement.error());
    auto row = statement->step();
    if (!row) return failure(row.error());
    if (!*row) return std::nullopt;
    // Columns are read by position, so the SELECT list, these indexes and the field order of
    // Account have to change together.
    return Account{statement->optional_text(0), statement->optional_text(1), statement->optional_text(2),
                   statement->optional_text(3), statement->optional_text(4), statement->optional_text(5),
                   statement->text(6)};
  });
}

namespace {

// Writes the one row for `name`. On a conflict the refresh secret is overwritten even with null,
// so a refresh token from an earlier sign-in cannot outlive the access token it came with.
Result<void> store_credential(Connection& connection, std::string_view name, const std::string& secret,
                              const std::optional<std::string>& refresh_secret) {
  auto statement = connection.prepare(
      "INSERT INTO credentials (name, secret, refresh_secret, stored_at) VALUES (?1, ?2, ?3, datetime('now'))"
      " ON CONFLICT (name) DO UPDATE SET secret = excluded.secret, refresh_secret = excluded.refresh_secret,"
      " stored_at = excluded.stored_at");
  if (!statement) return failure(statement.error());
  return statement->bind(name, secret, refresh_secret).run();
}

}  // namespace

Result<void> AccountRepository::store_sign_in(const Account& profile, const std::string& access_token,
                                              const std::optional<std::string>& refresh_token) {
  // Profile and token are written in one transaction, so that a new account is not left paired
  // with the previous account's token.
  return database_.transaction([&](Connection& connection) -> Result<void> {
    auto account = connection.prepare(
        "INSERT OR REPLACE INTO account (id, user_id, name, github_login, email, avatar_url, team_org_id, "
        "orgs_json)"
        " VALUES (1, ?1, ?2, ?3, ?4, ?5, ?6, ?7)");
    if (!account) return failure(account.error());
    auto stored = account
                      ->bind(profile.id, profile.name, profile.github_login, profile.email,
                             profile.avatar_url, profile.team_org_id, profile.orgs_json)
                      .run();
    if (!stored) return stored;
    return store_credential(connection, "account", access_token, refresh_token);
  });
}

// Matching user_id as well as row 1 keeps a late profile answer from overwriting an account that
// signed in meanwhile. A profile without an id matches no row, since SQL equality with null is
// never true. The result does not tell whether a row was changed.
Result<void> AccountRepository::update_profile(const Account& profile) {
  return database_.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare(
        "UPDATE account SET name = ?2, github_login = ?3, email = ?4, avatar_url = ?5, team_org_id = ?6,"
        " orgs_json = ?7 WHERE id = 1 AND user_id = ?1");
    if (!statement) return failure(statement.error());
    return statement
        ->bind(profile.id, profile.name, profile.github_login, profile.email, profile.avatar_url,
               profile.team_org_id, profile.orgs_json)
        .run();
  });
}

Result<std::optional<std::string>> AccountRepository::access_token() {
  return database_.with_connection([](Connection& connection) -> Result<std::optional<std::string>> {
    auto statement = connection.prepare("SELECT secret FROM credentials WHERE name = 'account'");
    if (!statement) return failure(statement.error());
    auto row = statement->step();
    if (!row) return failure(row.error());
    if (!*row) return std::nullopt;
    return statement->text(0);
  });
}

// Only the credential named 'account' goes, which is what leaves the GitHub token in place.
Result<void> AccountRepository::sign_out() {
  return database_.transaction([](Connection& connection) {
    return connection.execute_script("DELETE FROM account; DELETE FROM credentials WHERE name = 'account';");
  });
}

Result<void> AccountRepository::store_github_token(const std::string& token) {
  return database_.with_connection(
      [&](Connection& connection) { return store_credential(connection, "github", token, std::nullopt); });
}

Result<void> AccountRepository::forget_github_token() {
  return database_.with_connection([](Connection& connection) {
    return connection.execute_script("DELETE FROM credentials WHERE name = 'github';");
  });
}

Result<std::optional<std::string>> AccountRepository::github_token() {
  return database_.with_connection([](Connection& connection) -> Result<std::optional<std::string>> {
    auto statement = connection.prepare("SELECT secret FROM credentials WHERE name = 'github'");
    if (!statement) return failure(statement.error());
    auto row = statement->step();
    if (!row) return failure(row.error());
    if (!*row) return std::nullopt;
    return statement->text(0);
  });
}

}  // namespace kestrune::sidecar
