#include "sidecar/store/project_repository.h"

#include <filesystem>

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

constexpr std::string_view project_columns =
    "id, name, directory, remote_host_id, industry_template, created_at";

Project read_project(Statement& row) {
  return {row.text(0), row.text(1), row.text(2), row.optional_text(3), row.optional_text(4), row.text(5)};
}

}  // namespace

Result<Project> ProjectRepository::create(const NewProject& project) {
  Project created{new_record_id("project"),  project.name, project.directory, project.remote_host_id,
                  project.industry_template, now_iso8601()};
  auto stored = database_.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare(
        "INSERT INTO projects (id, name, directory, remote_host_id, industry_template, created_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
    if (!statement) return failure(statement.error());
    return statement
        ->bind(created.id, created.name, created.directory, created.remote_host_id, created.industry_template,
               created.created_at)
        .run();
  });
  if (!stored) return failure(stored.error());
  return created;
}

Result<Page<Project>> ProjectRepository::list(std::int64_t limit) {
  return database_.with_connection([&](Connection& connection) -> Result<Page<Project>> {
    auto statement = connection.prepare("SELECT " + std::string(project_columns) +
                                        " FROM projects ORDER BY created_at DESC, rowid DESC LIMIT ?1");
    if (!statement) return failure(statement.error());
    auto records = collect_rows(statement->bind(limit), read_project);
    if (!records) return failure(records.error());
    auto count = connection.prepare("SELECT COUNT(*) FROM projects");
    if (!count) return failure(count.error());
    auto total = single_integer(*count);
    if (!total) return failure(total.error());
    return Page<Project>{std::move(*records), *total};
  });
}

Result<std::optional<Project>> ProjectRepository::find(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<Project>> {
    auto statement =
        connection.prepare("SELECT " + std::string(project_columns) + " FROM projects WHERE id = ?1");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(id).step();
    if (!row) return failure(row.error());
    if (!*row) return std::nullopt;
    return read_project(*statement);
  });
}

Result<bool> ProjectRepository::set_industry_template(std::string_view id,
                                                      const std::optional<std::string>& template_id) {
  return database_.with_connection([&](Connection& connection) -> Result<bool> {
    auto statement = connection.prepare("UPDATE projects SET industry_template = ?2 WHERE id = ?1");
    if (!statement) return failure(statement.error());
    if (auto updated = statement->bind(id, template_id).run(); !updated) return failure(updated.error());
    return connection.changes() > 0;
  });
}

Result<std::optional<std::string>> industry_template_of_folder(
    Connection& connection, const std::string& directory, const std::optional<std::string>& remote_host_id) {
  auto statement = connection.prepare(
      "SELECT industry_template FROM projects WHERE directory = ?1 AND remote_host_id IS ?2"
      " AND industry_template IS NOT NULL ORDER BY created_at, rowid LIMIT 1");
  if (!statement) return failure(statement.error());
  auto row = statement->bind(directory, remote_host_id).step();
  if (!row) return failure(row.error());
  if (!*row) return std::nullopt;
  return statement->optional_text(0);
}

Result<Project> local_project_of_folder(Connection& connection, const std::string& directory) {
  auto statement = connection.prepare("SELECT " + std::string(project_columns) +
                                      " FROM projects WHERE directory = ?1 AND remote_host_id IS NULL"
                                      " ORDER BY created_at, rowid LIMIT 1");
  if (!statement) return failure(statement.error());
  auto row = statement->bind(directory).step();
  if (!row) return failure(row.error());
  if (*row) return read_project(*statement);
  std::string name = std::filesystem::path(directory).filename().string();
  Project made{new_record_id("project"),
               name.empty() ? directory : name,
               directory,
               std::nullopt,
               std::nullopt,
               now_iso8601()};
  auto insert =
      connection.prepare("INSERT INTO projects (id, name, directory, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!insert) return failure(insert.error());
  if (auto stored = insert->bind(made.id, made.name, made.directory, made.created_at).run(); !stored)
    return failure(stored.error());
  return made;
}

}  // namespace kestrune::sidecar
