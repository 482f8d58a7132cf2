/*
 * Keeps settings as JSON text by key in one table and password hashes by name in another. The
 * reads each run a single query on a connection, while changes to both tables go through one
 * transaction, in which the first failure ends the work and is returned.
 */
#include "sidecar/store/settings_repository.h"

#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

// The values come back as the stored JSON text, unparsed, and a key that has no row is simply
// absent from the map.
Result<std::map<std::string, std::string, std::less<>>> SettingsRepository::stored_values() {
  return database_.with_connection(
      [](Connection& connection) -> Result<std::map<std::string, std::string, std::less<>>> {
        auto statement = connection.prepare("SELECT key, value_json FROM settings");
        if (!statement) return failure(statement.error());
        auto rows =
            collect_rows(*statement, [](Statement& row) { return std::pair(row.text(0), row.text(1)); });
        if (!rows) return failure(rows.error());
        return std::map<std::string, std::string, std::less<>>(rows->begin(), rows->end());
      });
}

Result<bool> SettingsRepository::has_password(std::string_view name) {
  return database_.with_connection([&](Connection& connection) -> Result<bool> {
    auto statement = connection.prepare("SELECT 1 FROM secrets WHERE name = ?1");
    if (!statement) return failure(statement.error());
    // Whether a row was found is itself the answer, so the hash is never read.
    return statement->bind(name).step();
  });
}

Result<std::optional<std::string>> SettingsRepository::password_hash(std::string_view name) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<std::string>> {
    auto statement = connection.prepare("SELECT password_hash FROM secrets WHERE name = ?1");
    if (!statement) return failure(statement.error());
    auto found = statement->bind(name).step();
    if (!found) return failure(found.error());
    // An unknown name is a success holding an empty optional, which keeps it apart from a failed
    // query.
    if (!*found) return std::optional<std::string>();
    return std::optional<std::string>(statement->text(0));
  });
}

Result<void> SettingsRepository::apply(const SettingsChange& change) {
  return database_.transaction([&](Connection& connection) -> Result<void> {
    for (const auto& [key, value] : change.values) {
      if (change.on_changed) {
        // The old value has to be read before the upsert below, or it would always equal the new
        // one.
        auto stored = connection.prepare("SELECT value_json FROM settings WHERE key = ?1");
        if (!stored) return failure(stored.error());
        auto found = stored->bind(key).step();
        if (!found) return failure(found.error());
        std::optional<std::string> before = *found ? std::optional(stored->text(0)) : std::nullopt;
        // The comparison is of text, so 1 and 1.0 count as different, and a key with no row counts
        // as changed. The callback gets the same connection, so what it writes there joins this
        // transaction, and its failure stops the change before the setting is written.
        if (before != value) {
          if (auto noted = change.on_changed(connection, key, before, value); !noted) return noted;
        }
      }
      auto statement = connection.prepare(
          "INSERT INTO settings (key, value_json) VALUES (?1, ?2)"
          " ON CONFLICT (key) DO UPDATE SET value_json = excluded.value_json");
      if (!statement) return failure(statement.error());
      if (auto stored = statement->bind(key, value).run(); !stored) return stored;
    }
    for (const auto& [name, hash] : change.password_hashes) {
      // A name with a hash is inserted or overwritten, and a name without one is deleted. Deleting
      // a name that has no row is not an error.
      auto statement = hash ? connection.prepare(
                                  "INSERT INTO secrets (name, password_hash) VALUES (?1, ?2)"
                                  " ON CONFLICT (name) DO UPDATE SET password_hash = excluded.password_hash")
                            : connection.prepare("DELETE FROM secrets WHERE name = ?1");
      if (!statement) return failure(statement.error());
      // This choice must mirror the one above, since the delete has one parameter and the upsert
      // has two.
      auto stored = hash ? statement->bind(name, *hash).run() : statement->bind(name).run();
      if (!stored) return stored;
    }
    return {};
  });
}

}  // namespace kestrune::sidecar
