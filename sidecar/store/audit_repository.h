// The audit record: one entry for each thing that happened which a person may look up later
// (status changes, decisions on tasks, reassignments, launches, imports). Entries are appended
// inside the transaction of the change they describe, so the record never claims a change that
// was rolled back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"
#include "sidecar/store/database.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

struct AuditEvent {
  std::string type;                         // what happened, in snake_case: "task_approved"
  std::string actor;                        // "user" for a person's action, "system" for the server's own
  std::optional<std::string> adapter;       // the agent concerned, when there is one
  std::string entity_type;                  // the kind of record acted on: "task", "goal", "mission", ...
  std::optional<std::string> entity_id;     // the record acted on
  std::string content;                      // one readable line
  std::optional<std::string> details_json;  // a JSON object with what a kind of entry adds; only carried
};

struct AuditEntry {
  std::int64_t id = 0;
  AuditEvent event;
  std::string ts;  // ISO 8601, as now_iso8601 writes it
};

struct AuditQuery {
  // Found, without regard to case, in the type, the content or the entity id; empty matches all.
  std::string text;
  std::optional<std::string> type;  // exact
  std::optional<std::string> adapter;
  std::int64_t limit = 50;
};

// Appends `event`, stamped now, for changes made inside a larger transaction.
Result<void> append_audit_event(Connection& connection, const AuditEvent& event);

class AuditRepository {
 public:
  explicit AuditRepository(Database& database) : database_(database) {}

  Result<void> append(const AuditEvent& event);
  // The matching entries, newest first, at most `limit` of them; `total` counts every match.
  Result<Page<AuditEntry>> query(const AuditQuery& query);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
