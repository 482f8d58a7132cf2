/*
 * Keeps corrections in SQLite, counts how they are used, and reads back the ratings of agent
 * output. The class methods go through the database's with_connection, while the free functions at
 * the end work on a connection the caller already holds and so can join its transaction. For a
 * run, corrections_for_adapter picks the corrections and record_correction_uses writes a row for
 * each in correction_uses. count_effective_corrections later finds them again through those rows,
 * by task.
 */
#include "sidecar/store/correction_repository.h"

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// The column order is what correction_row reads by position, so the two change together. Callers
// append their own WHERE and ORDER BY.
constexpr std::string_view correction_columns =
    "SELECT id, instruction, adapter, source_review_id, source_task_id, active, exposure_count,"
    " effectiveness_count, created_at FROM corrections";

// The second argument list follows the member order of Correction, because this is aggregate
// initialisation. Columns 2 to 4 may be NULL and stay apart from empty text.
Correction correction_row(Statement& row) {
  return Correction{row.text(0),          row.text(1),          row.optional_text(2),
                    row.optional_text(3), row.optional_text(4), row.integer(5) != 0,
                    row.integer(6),       row.integer(7),       row.text(8)};
}

}  // namespace

Result<Correction> CorrectionRepository::add(std::string_view instruction,
                                             const std::optional<std::string>& adapter) {
  // The sources, the active flag and both counts are not part of the INSERT below. The returned
  // record therefore matches the stored row only while the table's defaults are NULL, 1 and 0.
  Correction correction{new_record_id("correction"),
                        std::string(instruction),
                        adapter,
                        std::nullopt,
                        std::nullopt,
                        true,
                        0,
                        0,
                        now_iso8601()};
  auto stored = database_.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare(
        "INSERT INTO corrections (id, instruction, adapter, created_at) VALUES (?1, ?2, ?3, ?4)");
    if (!statement) return failure(statement.error());
    return statement->bind(correction.id, correction.instruction, correction.adapter, correction.created_at)
        .run();
  });
  if (!stored) return failure(stored.error());
  return correction;
}

Result<std::vector<Correction>> CorrectionRepository::active() {
  return database_.with_connection([](Connection& connection) -> Result<std::vector<Correction>> {
    // Rows stamped with the same created_at fall back to rowid, so the later insert still comes
    // first.
    auto statement = connection.prepare(std::string(correction_columns) +
                                        " WHERE active = 1 ORDER BY created_at DESC, rowid DESC");
    if (!statement) return failure(statement.error());
    return collect_rows(*statement, correction_row);
  });
}

Result<std::optional<Correction>> CorrectionRepository::find(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<Correction>> {
    auto statement = connection.prepare(std::string(correction_columns) + " WHERE id = ?1");
    if (!statement) return failure(statement.error());
    auto rows = collect_rows(statement->bind(id), correction_row);
    if (!rows) return failure(rows.error());
    // An unknown id is a success with an empty optional, which callers can tell from a failed
    // query. Inactive corrections are found too, as the query does not look at the flag.
    if (rows->empty()) return std::optional<Correction>{};
    return std::optional<Correction>{rows->front()};
  });
}

Result<bool> CorrectionRepository::deactivate(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<bool> {
    // RETURNING yields a row only if the update matched, and the match includes active = 1. A
    // second call for the same id therefore returns false.
    auto statement =
        connection.prepare("UPDATE corrections SET active = 0 WHERE id = ?1 AND active = 1 RETURNING id");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(id).step();
    if (!row) return failure(row.error());
    bool changed = *row;
    if (changed) {
      // Steps past the returned row to the end of the statement, so an error raised while it
      // finishes reaches the caller instead of being reported as a change.
      if (auto rest = statement->step(); !rest) return failure(rest.error());
    }
    return changed;
  });
}

Result<std::vector<OutputRating>> CorrectionRepository::ratings(std::int64_t limit) {
  return database_.with_connection([&](Connection& connection) -> Result<std::vector<OutputRating>> {
    // SQLite takes a negative limit as no limit at all, and zero gives an empty list.
    auto statement = connection.prepare(
        "SELECT id, adapter, rating, comment, created_at FROM output_ratings ORDER BY created_at DESC, rowid "
        "DESC"
        " LIMIT ?1");
    if (!statement) return failure(statement.error());
    return collect_rows(statement->bind(limit), [](Statement& row) {
      return OutputRating{row.text(0), row.text(1), row.integer(2), row.optional_text(3), row.text(4)};
    });
  });
}

Result<std::vector<Correction>> corrections_for_adapter(Connection& connection, std::string_view adapter) {
  // A NULL adapter never equals ?1 in SQL, so corrections meant for all adapters need their own IS
  // NULL test.
  auto statement = connection.prepare(std::string(correction_columns) +
                                      " WHERE active = 1 AND (adapter IS NULL OR adapter = ?1)"
                                      " ORDER BY created_at, rowid");
  if (!statement) return failure(statement.error());
  return collect_rows(statement->bind(adapter), correction_row);
}

// Makes two writes for each correction and returns at the first failure, leaving the earlier
// writes in place. The caller needs a transaction around the call if the uses and counts are to be
// kept or dropped together.
Result<void> record_correction_uses(Connection& connection, const std::vector<Correction>& corrections,
                                    std::string_view run_id, const std::optional<std::string>& task_id) {
  for (const Correction& correction : corrections) {
    auto use = connection.prepare(
        "INSERT OR IGNORE INTO correction_uses (correction_id, run_id, task_id) VALUES (?1, ?2, ?3)");
    if (!use) return failure(use.error());
    if (auto kept = use->bind(correction.id, run_id, task_id).run(); !kept) return kept;
    auto count =
        connection.prepare("UPDATE corrections SET exposure_count = exposure_count + 1 WHERE id = ?1");
    if (!count) return failure(count.error());
    if (auto kept = count->bind(correction.id).run(); !kept) return kept;
  }
  return {};
}

// IN matches each correction once however many rows the subquery gives: one used by three runs of
// the task goes from 4 to 5, not to 7. Nothing records that the task was counted, so a second call
// for it adds one again.
Result<void> count_effective_corrections(Connection& connection, std::string_view task_id) {
  auto statement = connection.prepare(
      "UPDATE corrections SET effectiveness_count = effectiveness_count + 1"
      " WHERE id IN (SELECT correction_id FROM correction_uses WHERE task_id = ?1)");
  if (!statement) return failure(statement.error());
  return statement->bind(task_id).run();
}

}  // namespace kestrune::sidecar
