/*
 * Appends events to the audit_events table and searches them, newest first. The free function does
 * the insert on a connection it is given, so an event can be stored in the same transaction as the
 * change it describes; the repository's append wraps it in a transaction of its own. The time of
 * an event is set on insertion and not taken from the caller.
 */
#include "sidecar/store/audit_repository.h"

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// instr rather than LIKE, so '%' and '_' in the search text are plain characters.
constexpr std::string_view audit_filter =
    " WHERE (?1 = '' OR instr(lower(type), lower(?1)) > 0 OR instr(lower(content), lower(?1)) > 0"
    "        OR instr(lower(coalesce(entity_id, '')), lower(?1)) > 0)"
    " AND (?2 IS NULL OR type = ?2) AND (?3 IS NULL OR adapter = ?3)";

// The inner braces fill the AuditEvent, between the row's id and its time; the indexes follow the
// SELECT in query.
AuditEntry read_entry(Statement& row) {
  return {row.integer(0),
          {row.text(1), row.text(2), row.optional_text(3), row.text(4), row.optional_text(5), row.text(6),
           row.optional_text(7)},
          row.text(8)};
}

}  // namespace

Result<void> append_audit_event(Connection& connection, const AuditEvent& event) {
  auto statement = connection.prepare(
      "INSERT INTO audit_events (type, actor, adapter, entity_type, entity_id, content, details_json, ts)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)");
  if (!statement) return failure(statement.error());
  return statement
      ->bind(event.type, event.actor, event.adapter, event.entity_type, event.entity_id, event.content,
             event.details_json, now_iso8601())
      .run();
}

Result<void> AuditRepository::append(const AuditEvent& event) {
  return database_.transaction([&](Connection& connection) { return append_audit_event(connection, event); });
}

// An empty search text, or a null type or adapter, switches that condition off. Text is sought in
// type, content and entity id, while type and adapter must match exactly. Events with equal times
// are ordered by id.
Result<Page<AuditEntry>> AuditRepository::query(const AuditQuery& query) {
  return database_.with_connection([&](Connection& connection) -> Result<Page<AuditEntry>> {
    auto statement = connection.prepare(
        "SELECT id, type, actor, adapter, entity_type, entity_id, content, details_json, ts FROM "
        "audit_events" +
        std::string(audit_filter) + " ORDER BY ts DESC, id DESC LIMIT ?4");
    if (!statement) return failure(statement.error());
    auto entries =
        collect_rows(statement->bind(query.text, query.type, query.adapter, query.limit), read_entry);
    if (!entries) return failure(entries.error());
    // Counts with the same filter but no limit, so the total covers all matches: with 250 matches
    // and a limit of 100, the page holds 100 entries and a total of 250. Sharing audit_filter
    // keeps the two queries in agreement.
    auto count = connection.prepare("SELECT COUNT(*) FROM audit_events" + std::string(audit_filter));
    if (!count) return failure(count.error());
    auto total = single_integer(count->bind(query.text, query.type, query.adapter));
    if (!total) return failure(total.error());
    return Page<AuditEntry>{std::move(*entries), *total};
  });
}

}  // namespace kestrune::sidecar
