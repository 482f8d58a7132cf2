/*
 * Builds one conditional UPDATE for a table that has id, status and updated_at columns, and tells
 * from the number of changed rows whether it applied.
 */
#include "sidecar/store/status_transition.h"

#include <nlohmann/json.hpp>
#include <string>

#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

Result<bool> change_status_from(Connection& connection, std::string_view table, std::string_view id,
                                std::string_view to, std::span<const std::string_view> from) {
  // The allowed statuses as one JSON list, so one statement serves any number of them.
  nlohmann::json allowed = nlohmann::json::array();
  for (std::string_view status : from) allowed.push_back(status);
  auto statement = connection.prepare("UPDATE " + std::string(table) +
                                      " SET status = ?1, updated_at = ?2"
                                      " WHERE id = ?3 AND status IN (SELECT value FROM json_each(?4))");
  if (!statement) return failure(statement.error());
  if (auto updated = statement->bind(to, now_iso8601(), id, allowed.dump()).run(); !updated)
    return failure(updated.error());
  // The count belongs to the latest write on this connection, so nothing may write in between.
  // False means either no such row or a status outside `from`; an empty `from` gives [] and
  // matches nothing.
  return connection.changes() > 0;
}

}  // namespace kestrune::sidecar
