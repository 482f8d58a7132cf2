/*
 * Maps each adapter name to one executable path in the adapter_paths table. Each method is a
 * single statement on a connection borrowed from the database, and nothing is cached here, so a
 * stored path is seen by the next read. Paths are kept as given: whether the file exists is not
 * checked.
 */
#include "sidecar/store/adapter_path_repository.h"

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

Result<CustomAdapterPaths> AdapterPathRepository::all() {
  return database_.with_connection([](Connection& connection) -> Result<CustomAdapterPaths> {
    auto statement = connection.prepare("SELECT adapter, path FROM adapter_paths");
    if (!statement) return failure(statement.error());
    // The rows need no ORDER BY, because the map built from them sorts by adapter name.
    auto rows = collect_rows(*statement, [](Statement& row) { return std::pair(row.text(0), row.text(1)); });
    if (!rows) return failure(rows.error());
    return CustomAdapterPaths(rows->begin(), rows->end());
  });
}

Result<std::optional<std::string>> AdapterPathRepository::find(std::string_view adapter) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<std::string>> {
    auto statement = connection.prepare("SELECT path FROM adapter_paths WHERE adapter = ?1");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(adapter).step();
    if (!row) return failure(row.error());
    // No row means the user picked no path; that is a success with an empty value, not a failure.
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(statement->text(0));
  });
}

// A second store for the same adapter updates its row and time instead of adding another.
Result<void> AdapterPathRepository::store(std::string_view adapter, std::string_view path) {
  return database_.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare(
        "INSERT INTO adapter_paths (adapter, path, stored_at) VALUES (?1, ?2, ?3)"
        " ON CONFLICT (adapter) DO UPDATE SET path = excluded.path, stored_at = excluded.stored_at");
    if (!statement) return failure(statement.error());
    return statement->bind(adapter, path, now_iso8601()).run();
  });
}

// Removing an adapter that has no stored path deletes nothing and still succeeds.
Result<void> AdapterPathRepository::remove(std::string_view adapter) {
  return database_.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare("DELETE FROM adapter_paths WHERE adapter = ?1");
    if (!statement) return failure(statement.error());
    return statement->bind(adapter).run();
  });
}

}  // namespace kestrune::sidecar
