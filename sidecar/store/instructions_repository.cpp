/*
 * Reads and writes one row of instruction settings per project, each call a single statement under
 * the database lock.
 */
#include "sidecar/store/instructions_repository.h"

namespace kestrune::sidecar {

Result<ProjectInstructionSettings> InstructionsRepository::find(std::string_view project_id) {
  return database_.with_connection([&](Connection& connection) -> Result<ProjectInstructionSettings> {
    auto statement =
        connection.prepare("SELECT unified, sync_mode FROM project_instructions WHERE project_id = ?1");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(project_id).step();
    if (!row) return failure(row.error());
    // A project with nothing stored gets default settings instead of an error, so callers need not
    // create a row first.
    if (!*row) return ProjectInstructionSettings{};
    return ProjectInstructionSettings{statement->text(0), statement->text(1)};
  });
}

Result<void> InstructionsRepository::store(std::string_view project_id,
                                           const ProjectInstructionSettings& settings) {
  return database_.with_connection([&](Connection& connection) -> Result<void> {
    // One statement both adds and updates: when the project already has a row, `excluded` holds
    // the values offered by this INSERT and both columns take them.
    auto statement = connection.prepare(
        "INSERT INTO project_instructions (project_id, unified, sync_mode) VALUES (?1, ?2, ?3)"
        " ON CONFLICT (project_id) DO UPDATE SET unified = excluded.unified, sync_mode = excluded.sync_mode");
    if (!statement) return failure(statement.error());
    return statement->bind(project_id, settings.unified, settings.sync_mode).run();
  });
}

}  // namespace kestrune::sidecar
