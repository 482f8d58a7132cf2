/*
 * Keeps answers by scope and key and finds them again while they are recent enough. The free
 * functions write on a connection the caller already holds; save and remove take the database lock
 * and pass their connection to them. Inside a transaction the free functions must be used, since
 * the lock is not recursive.
 */
#include "sidecar/store/idempotency_repository.h"

namespace kestrune::sidecar {

namespace {

// Fractions of a millisecond are cut off the same way for stored times and cutoffs: a record made
// at 1000.7 ms is stored as 1000 and is found with a limit of 1000.9 ms, which also becomes 1000.
std::int64_t milliseconds_since_epoch(IdempotencyRepository::TimePoint time) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch()).count();
}

}  // namespace

Result<std::optional<IdempotencyRecord>> IdempotencyRepository::find(std::string_view scope,
                                                                     std::string_view key,
                                                                     TimePoint not_before) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<IdempotencyRecord>> {
    // Age is checked in the query, so an old record counts as absent even before
    // remove_made_before deletes it.
    auto statement = connection.prepare(
        "SELECT status, content_type, body, request_fingerprint FROM idempotency_records"
        " WHERE scope = ?1 AND key = ?2 AND created_at_ms >= ?3");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(scope, key, milliseconds_since_epoch(not_before)).step();
    if (!row) return failure(row.error());
    if (!*row) return std::nullopt;
    return IdempotencyRecord{static_cast<unsigned>(statement->integer(0)), statement->text(1),
                             statement->blob(2), statement->text(3)};
  });
}

Result<void> save_idempotency_record(Connection& connection, std::string_view scope, std::string_view key,
                                     const IdempotencyRecord& record, IdempotencyRepository::TimePoint made) {
  // A replaced row gets the new time as well, so its age starts again. The body is bound as a BLOB
  // to keep its bytes as they are.
  auto statement = connection.prepare(
      "INSERT OR REPLACE INTO idempotency_records"
      " (scope, key, status, content_type, body, created_at_ms, request_fingerprint)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)");
  if (!statement) return failure(statement.error());
  return statement
      ->bind(scope, key, record.status, record.content_type, Blob{record.body},
             milliseconds_since_epoch(made), record.fingerprint)
      .run();
}

Result<void> remove_idempotency_record(Connection& connection, std::string_view scope, std::string_view key) {
  auto statement = connection.prepare("DELETE FROM idempotency_records WHERE scope = ?1 AND key = ?2");
  if (!statement) return failure(statement.error());
  return statement->bind(scope, key).run();
}

Result<void> IdempotencyRepository::save(std::string_view scope, std::string_view key,
                                         const IdempotencyRecord& record, TimePoint made) {
  return database_.with_connection(
      [&](Connection& connection) { return save_idempotency_record(connection, scope, key, record, made); });
}

Result<void> IdempotencyRepository::remove(std::string_view scope, std::string_view key) {
  return database_.with_connection(
      [&](Connection& connection) { return remove_idempotency_record(connection, scope, key); });
}

Result<void> IdempotencyRepository::remove_made_before(TimePoint cutoff) {
  return database_.with_connection([&](Connection& connection) -> Result<void> {
    // Strictly before: a record made at the cutoff stays, matching find, which accepts that same
    // moment.
    auto statement = connection.prepare("DELETE FROM idempotency_records WHERE created_at_ms < ?1");
    if (!statement) return failure(statement.error());
    return statement->bind(milliseconds_since_epoch(cutoff)).run();
  });
}

}  // namespace kestrune::sidecar
