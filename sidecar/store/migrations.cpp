/*
 * Brings a database up to a given list of schema steps. The list's order is checked before the
 * database is touched; then the record table is made if absent, a database ahead of the list is
 * refused, and only after that do the steps run. The first failure ends the run with earlier steps
 * already recorded, so a later call resumes at the step that failed.
 */
#include "sidecar/store/migrations.h"

#include <string>

namespace kestrune::sidecar {

namespace {

// Starting from 0 also rules out versions below 1: the list 1, 3, 7 passes, while 0 alone or 2, 2
// fails.
Result<void> check_order(std::span<const Migration> migrations) {
  int previous = 0;
  for (const Migration& migration : migrations) {
    if (migration.version <= previous) {
      return failure("Schema migration " + std::to_string(migration.version) + " is out of order");
    }
    previous = migration.version;
  }
  return {};
}

Result<void> apply_one(Connection& connection, const Migration& migration) {
  auto applied = connection.prepare("SELECT 1 FROM schema_migrations WHERE version = ?1");
  if (!applied) return failure(applied.error());
  auto found = applied->bind(migration.version).step();
  if (!found) return failure(found.error());
  if (*found) return {};

  // The script and its record run in the one transaction apply_migrations opens, so a step's
  // changes and the row that marks it as done stand or fall together.
  if (auto changed = connection.execute_script(std::string(migration.sql)); !changed) {
    return failure("Schema migration " + std::to_string(migration.version) + " (" +
                   std::string(migration.description) + ") failed: " + changed.error());
  }
  auto record = connection.prepare(
      "INSERT INTO schema_migrations (version, description, applied_at) VALUES (?1, ?2, datetime('now'))");
  if (!record) return failure(record.error());
  return record->bind(migration.version, migration.description).run();
}

// A schema step this build does not know was made by a newer build, whose records this one
// would misread or break; the folder is left as it is.
Result<void> refuse_newer_schema(Connection& connection, std::span<const Migration> migrations) {
  // MAX over an empty table still yields one row, holding NULL; `found` is then empty and a new
  // database passes.
  auto newest = connection.prepare("SELECT MAX(version) FROM schema_migrations");
  if (!newest) return failure(newest.error());
  if (auto row = newest->step(); !row) return failure(row.error());
  auto found = newest->optional_integer(0);
  // The last entry is the highest version only because check_order has already passed. With step 5
  // recorded and a list ending at 4, the database is refused.
  const int known = migrations.empty() ? 0 : migrations.back().version;
  if (!found || *found <= known) return {};
  return failure("The data folder was written by a newer version of Kestrune (its schema is at step " +
                 std::to_string(*found) + ", this version knows steps up to " + std::to_string(known) +
                 "). Update Kestrune to open it; the folder was left unchanged.");
}

}  // namespace

Result<void> apply_migrations(Database& database, std::span<const Migration> migrations) {
  if (auto ordered = check_order(migrations); !ordered) return ordered;
  auto table = database.with_connection([](Connection& connection) {
    return connection.execute_script(
        "CREATE TABLE IF NOT EXISTS schema_migrations ("
        " version INTEGER PRIMARY KEY, description TEXT NOT NULL, applied_at TEXT NOT NULL)");
  });
  if (!table) return table;
  auto newer = database.with_connection(
      [&](Connection& connection) { return refuse_newer_schema(connection, migrations); });
  if (!newer) return newer;
  for (const Migration& migration : migrations) {
    auto step =
        database.transaction([&](Connection& connection) { return apply_one(connection, migration); });
    if (!step) return step;
  }
  return {};
}

}  // namespace kestrune::sidecar
