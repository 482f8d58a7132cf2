/*
 * Keeps one design document per project, in a row keyed by the project id. Writing works on a
 * connection handed in, so it can join a transaction that is already open, while find takes its
 * connection from the database itself.
 */
#include "sidecar/store/project_spec_repository.h"

#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

Result<void> store_project_spec(Connection& connection, std::string_view project_id, std::string_view run_id,
                                std::string_view content) {
  // A second document for the same project hits the primary key and overwrites content, run id and
  // time together, so the three describe the same run.
  auto statement = connection.prepare(
      "INSERT INTO project_specs (project_id, content, run_id, created_at) VALUES (?1, ?2, ?3, ?4)"
      " ON CONFLICT (project_id) DO UPDATE SET content = excluded.content, run_id = excluded.run_id,"
      " created_at = excluded.created_at");
  if (!statement) return failure(statement.error());
  return statement->bind(project_id, content, run_id, now_iso8601()).run();
}

Result<std::optional<ProjectSpec>> ProjectSpecRepository::find(std::string_view project_id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<ProjectSpec>> {
    auto statement = connection.prepare(
        "SELECT project_id, content, run_id, created_at FROM project_specs WHERE project_id = ?1");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(project_id).step();
    if (!row) return failure(row.error());
    // No document yet is a success holding an empty optional, not a failure.
    if (!*row) return std::optional<ProjectSpec>();
    return ProjectSpec{statement->text(0), statement->text(1), statement->text(2), statement->text(3)};
  });
}

}  // namespace kestrune::sidecar
