/*
 * Lists an organisation's review assignments and lets a member claim one. Every query filters by
 * organisation, so an id belonging to another one looks the same as an id that does not exist.
 * claim reads, decides and updates in one transaction, then reads the row again to answer what is
 * stored. Refusals are outcomes inside a successful result; failures are left for database errors.
 */
#include "sidecar/store/review_assignment_repository.h"

#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// Both queries select this list and read_assignment picks columns by position, 0 to 11, so a
// change of order here must be made there too.
constexpr std::string_view assignment_columns =
    "id, org_id, org_task_id, title, adapter, assignee_user_id, assignee_email, status, priority,"
    " escalation_deadline, sender_identity, created_at";

ReviewAssignment read_assignment(Statement& row) {
  return {row.text(0), row.text(1),          row.text(2),          row.text(3),
          row.text(4), row.optional_text(5), row.optional_text(6), row.text(7),
          row.text(8), row.optional_text(9), row.text(10),         row.text(11)};
}

Result<std::optional<ReviewAssignment>> find_assignment(Connection& connection, std::string_view org_id,
                                                        std::string_view id) {
  auto statement = connection.prepare("SELECT " + std::string(assignment_columns) +
                                      " FROM review_assignments WHERE org_id = ?1 AND id = ?2");
  if (!statement) return failure(statement.error());
  auto row = statement->bind(org_id, id).step();
  if (!row) return failure(row.error());
  if (!*row) return std::nullopt;
  return read_assignment(*statement);
}

}  // namespace

Result<std::vector<ReviewAssignment>> ReviewAssignmentRepository::list(std::string_view org_id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::vector<ReviewAssignment>> {
    // rowid settles the order of assignments created at the same moment.
    auto statement =
        connection.prepare("SELECT " + std::string(assignment_columns) +
                           " FROM review_assignments WHERE org_id = ?1 ORDER BY created_at, rowid");
    if (!statement) return failure(statement.error());
    return collect_rows(statement->bind(org_id), read_assignment);
  });
}

Result<Claim> ReviewAssignmentRepository::claim(std::string_view org_id, std::string_view id,
                                                const Claimant& claimant) {
  return database_.transaction([&](Connection& connection) -> Result<Claim> {
    auto found = find_assignment(connection, org_id, id);
    if (!found) return failure(found.error());
    // A default Claim already says missing and holds no assignment.
    if (!*found) return Claim{};
    const ReviewAssignment& current = **found;
    // Checked before the holder, so a completed assignment of another member answers closed, not
    // taken. Any status besides these two counts as closed.
    if (current.status != "pending" && current.status != "in_progress")
      return Claim{ClaimOutcome::closed, current};
    // An assignment without an assignee passes even when in progress. The claimant's own passes as
    // well and goes through the update, which moves it on if it was still pending.
    if (current.assignee_user_id && *current.assignee_user_id != claimant.user_id)
      return Claim{ClaimOutcome::taken, current};
    // The update repeats neither check in its WHERE clause; it relies on sharing a transaction
    // with the read above.
    auto statement = connection.prepare(
        "UPDATE review_assignments SET assignee_user_id = ?3, assignee_email = ?4, status = 'in_progress'"
        " WHERE org_id = ?1 AND id = ?2");
    if (!statement) return failure(statement.error());
    if (auto updated = statement->bind(org_id, id, claimant.user_id, claimant.email).run(); !updated)
      return failure(updated.error());
    auto claimed = find_assignment(connection, org_id, id);
    if (!claimed) return failure(claimed.error());
    return Claim{ClaimOutcome::claimed, *claimed};
  });
}

}  // namespace kestrune::sidecar
