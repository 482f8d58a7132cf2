#include "sidecar/store/data_reset.h"

#include <string>
#include <vector>

#include "sidecar/store/schema.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

Result<void> empty_every_table(Database& database) {
  return database.transaction([](Connection& connection) -> Result<void> {
    // References between the tables are checked at the commit, when every table is empty.
    if (auto deferred = connection.execute_script("PRAGMA defer_foreign_keys = ON;"); !deferred)
      return failure(deferred.error());
    auto statement = connection.prepare(
        "SELECT name FROM sqlite_master WHERE type = 'table'"
        " AND name NOT IN ('schema_migrations', 'sqlite_sequence') AND name NOT LIKE 'sqlite_%'");
    if (!statement) return failure(statement.error());
    auto tables = collect_rows(*statement, [](Statement& row) { return row.text(0); });
    if (!tables) return failure(tables.error());
    for (const std::string& table : *tables) {
      // The names come from the schema itself; quoted all the same.
      std::string quoted = "\"";
      for (char c : table) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
      quoted += "\"";
      if (auto emptied = connection.execute_script("DELETE FROM " + quoted + ";"); !emptied)
        return failure(emptied.error());
    }
    // Ids counted by AUTOINCREMENT start again.
    if (auto counters = connection.execute_script("DELETE FROM sqlite_sequence;"); !counters) {
      // A schema without AUTOINCREMENT columns has no sequence table.
      if (counters.error().find("no such table") == std::string::npos) return failure(counters.error());
    }
    return connection.execute_script(std::string(built_in_rows()));
  });
}

}  // namespace kestrune::sidecar
