/*
 * Reads and writes the specs table. The free functions work on a Connection the caller holds, so
 * they can take part in a larger transaction, while the SpecRepository methods borrow a connection
 * from the database for a single lookup. Reads share one column list and one row mapper, which
 * must stay in step. The insert and the conditional status change read the row back through
 * find_spec, so their caller gets the spec as stored, with its run error filled in.
 */
#include "sidecar/store/spec_repository.h"

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// The run of a failed design document shares the document's id; its end message says why, in the
// agent's own words.
constexpr std::string_view spec_columns =
    "id, goal_id, title, agent_role, status, content, feedback, created_at, updated_at,"
    " (SELECT message FROM agent_runs WHERE agent_runs.id = specs.id AND specs.status = 'failed')";

// Maps by position: the indexes follow spec_columns and the braces follow the field order of Spec,
// so a new column means changing all three together. Index 9 is the subquery on agent_runs, null
// unless the spec has failed.
Spec read_spec(Statement& row) {
  return {row.text(0), row.text(1),          row.text(2), row.text(3), row.text(4),
          row.text(5), row.optional_text(6), row.text(7), row.text(8), row.optional_text(9)};
}

}  // namespace

Result<std::optional<Spec>> find_spec(Connection& connection, std::string_view id) {
  auto statement = connection.prepare("SELECT " + std::string(spec_columns) + " FROM specs WHERE id = ?1");
  if (!statement) return failure(statement.error());
  auto row = statement->bind(id).step();
  if (!row) return failure(row.error());
  // A missing spec is a success holding null, which keeps it apart from a database failure.
  if (!*row) return std::nullopt;
  return read_spec(*statement);
}

Result<std::vector<Spec>> specs_of_goal(Connection& connection, std::string_view goal_id) {
  // rowid settles the order of specs that share a created_at.
  auto statement = connection.prepare("SELECT " + std::string(spec_columns) +
                                      " FROM specs WHERE goal_id = ?1 ORDER BY created_at, rowid");
  if (!statement) return failure(statement.error());
  return collect_rows(statement->bind(goal_id), read_spec);
}

Result<Spec> insert_spec(Connection& connection, std::string_view goal_id, std::string_view agent_role,
                         std::string_view title) {
  std::string id = new_record_id("spec");
  // The single bound ?5 fills both timestamps, so a new spec starts with created_at equal to
  // updated_at.
  auto statement = connection.prepare(
      "INSERT INTO specs (id, goal_id, title, agent_role, status, created_at, updated_at)"
      " VALUES (?1, ?2, ?3, ?4, 'draft', ?5, ?5)");
  if (!statement) return failure(statement.error());
  if (auto stored = statement->bind(id, goal_id, title, agent_role, now_iso8601()).run(); !stored)
    return failure(stored.error());
  auto created = find_spec(connection, id);
  if (!created) return failure(created.error());
  if (!*created) return failure("The new spec was not found after storing it");
  return std::move(**created);
}

Result<std::optional<Spec>> transition_spec(Connection& connection, std::string_view id, std::string_view to,
                                            std::initializer_list<std::string_view> from,
                                            const std::optional<std::string>& feedback) {
  // The allowed states are tested in the same statement that writes. With to = "approved" and from
  // = {"pending_review"}, ?5 is ["pending_review"], so a draft matches no row and stays as it is.
  // A null feedback makes COALESCE keep the stored comment.
  auto statement = connection.prepare(
      "UPDATE specs SET status = ?2, updated_at = ?3, feedback = COALESCE(?4, feedback),"
      " content = CASE WHEN ?2 = 'draft' THEN '' ELSE content END"
      " WHERE id = ?1 AND status IN (SELECT value FROM json_each(?5)) RETURNING id");
  if (!statement) return failure(statement.error());
  auto changed = statement->bind(id, to, now_iso8601(), feedback, state_list(from)).step();
  if (!changed) return failure(changed.error());
  if (!*changed) return std::nullopt;
  // The first step answered the RETURNING row; this one runs the UPDATE to its end, since SQLite
  // keeps a statement active until it is stepped to completion or reset.
  if (auto finished = statement->step(); !finished) return failure(finished.error());
  return find_spec(connection, id);
}

Result<void> append_spec_content(Connection& connection, std::string_view id, std::string_view text) {
  // SQLite joins the text on itself, so the content need not be read first. An unknown id matches
  // no row, which SQLite does not count as an error.
  auto statement =
      connection.prepare("UPDATE specs SET content = content || ?2, updated_at = ?3 WHERE id = ?1");
  if (!statement) return failure(statement.error());
  return statement->bind(id, text, now_iso8601()).run();
}

Result<void> set_spec_content(Connection& connection, std::string_view id, std::string_view text) {
  auto statement = connection.prepare("UPDATE specs SET content = ?2, updated_at = ?3 WHERE id = ?1");
  if (!statement) return failure(statement.error());
  return statement->bind(id, text, now_iso8601()).run();
}

Result<std::vector<Spec>> SpecRepository::of_goal(std::string_view goal_id) {
  return database_.with_connection(
      [&](Connection& connection) { return specs_of_goal(connection, goal_id); });
}

Result<std::optional<Spec>> SpecRepository::find(std::string_view id) {
  return database_.with_connection([&](Connection& connection) { return find_spec(connection, id); });
}

}  // namespace kestrune::sidecar
