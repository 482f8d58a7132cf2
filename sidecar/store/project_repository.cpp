/*
 * Stores projects, each tied to a directory that is local when remote_host_id is null. Folders are
 * matched in two ways: create_unless_folder_known compares resolved paths, while the free
 * functions at the end compare the directory text exactly in SQL. Those free functions work on the
 * caller's connection, so they can join its transaction; the class methods obtain the connection
 * themselves. New records get their id and time before the insert and are returned without being
 * read back.
 */
#include "sidecar/store/project_repository.h"

#include <filesystem>

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// read_project takes the columns by position, so this order and its indexes must change together.
constexpr std::string_view project_columns =
    "id, name, directory, remote_host_id, industry_template, created_at";

Project read_project(Statement& row) {
  return {row.text(0), row.text(1), row.text(2), row.optional_text(3), row.optional_text(4), row.text(5)};
}

// One spelling for one folder: links resolved as far as the folder exists, no trailing slash.
std::filesystem::path folder_identity(const std::string& directory) {
  std::error_code error;
  // Passing an error code makes a file system failure come back as a value instead of an
  // exception.
  std::filesystem::path real = std::filesystem::weakly_canonical(directory, error);
  // The fallback works on the text alone: it folds "." and ".." but leaves links unresolved.
  if (error) real = std::filesystem::path(directory).lexically_normal();
  // A trailing slash leaves an empty file name, so "/work/app/" becomes "/work/app". The second
  // test keeps a bare root such as "/" out of this step.
  if (!real.has_filename() && real.has_relative_path()) real = real.parent_path();
  return real;
}

// Takes an open connection so that create_unless_folder_known can insert under the same hold in
// which it searched.
Result<void> insert_project(Connection& connection, const Project& project) {
  auto statement = connection.prepare(
      "INSERT INTO projects (id, name, directory, remote_host_id, industry_template, created_at)"
      " VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  if (!statement) return failure(statement.error());
  return statement
      ->bind(project.id, project.name, project.directory, project.remote_host_id, project.industry_template,
             project.created_at)
      .run();
}

Project new_project(const NewProject& project) {
  return {new_record_id("project"),  project.name, project.directory, project.remote_host_id,
          project.industry_template, now_iso8601()};
}

}  // namespace

Result<Project> ProjectRepository::create(const NewProject& project) {
  Project created = new_project(project);
  auto stored = database_.with_connection(
      [&](Connection& connection) -> Result<void> { return insert_project(connection, created); });
  if (!stored) return failure(stored.error());
  return created;
}

Result<StoredProject> ProjectRepository::create_unless_folder_known(const NewProject& project) {
  // Looking and adding under one hold of the connection, so two requests for one folder make one project.
  return database_.with_connection([&](Connection& connection) -> Result<StoredProject> {
    // A remote path cannot be resolved against this machine's file system, so a project with a
    // remote host skips the search and is added as new.
    if (!project.remote_host_id) {
      // Oldest first, so when several projects share the folder the earliest one is returned.
      auto statement =
          connection.prepare("SELECT " + std::string(project_columns) +
                             " FROM projects WHERE remote_host_id IS NULL ORDER BY created_at, rowid");
      if (!statement) return failure(statement.error());
      auto local = collect_rows(*statement, read_project);
      if (!local) return failure(local.error());
      const std::filesystem::path wanted = folder_identity(project.directory);
      for (Project& known : *local) {
        // Both sides are resolved at the time of the call, so a stored "/work/app" matches a
        // request for "/work/./app/". The known project keeps its own name and template; those in
        // the request are dropped.
        if (folder_identity(known.directory) == wanted) return StoredProject{std::move(known), false};
      }
    }
    Project created = new_project(project);
    if (auto stored = insert_project(connection, created); !stored) return failure(stored.error());
    return StoredProject{std::move(created), true};
  });
}

Result<Page<Project>> ProjectRepository::list(std::int64_t limit) {
  return database_.with_connection([&](Connection& connection) -> Result<Page<Project>> {
    // The rowid puts the later insert first when two projects have the same creation time.
    auto statement = connection.prepare("SELECT " + std::string(project_columns) +
                                        " FROM projects ORDER BY created_at DESC, rowid DESC LIMIT ?1");
    if (!statement) return failure(statement.error());
    auto records = collect_rows(statement->bind(limit), read_project);
    if (!records) return failure(records.error());
    // The limit does not apply here: 12 projects with a limit of 10 give 10 records and a total of
    // 12.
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
    // No updated row means no such project. The count belongs to the latest change on the
    // connection, so it is read right after the UPDATE.
    return connection.changes() > 0;
  });
}

Result<std::optional<std::string>> industry_template_of_folder(
    Connection& connection, const std::string& directory, const std::optional<std::string>& remote_host_id) {
  // IS instead of = lets a null ?2 match the local projects, since = is never true against null.
  // Projects without a template are passed over, so the oldest one that has a template answers.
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
  // Matches the directory as written, so "/work/app" and "/work/app/" count as two folders here.
  auto statement = connection.prepare("SELECT " + std::string(project_columns) +
                                      " FROM projects WHERE directory = ?1 AND remote_host_id IS NULL"
                                      " ORDER BY created_at, rowid LIMIT 1");
  if (!statement) return failure(statement.error());
  auto row = statement->bind(directory).step();
  if (!row) return failure(row.error());
  if (*row) return read_project(*statement);
  // "/work/app" gives the name "app". A path ending in a slash has an empty file name, and the
  // whole directory then serves as the name.
  std::string name = std::filesystem::path(directory).filename().string();
  Project made{new_record_id("project"),
               name.empty() ? directory : name,
               directory,
               std::nullopt,
               std::nullopt,
               now_iso8601()};
  // The remote host and the template are left out of the INSERT, in step with the two nulls in
  // `made`.
  auto insert =
      connection.prepare("INSERT INTO projects (id, name, directory, created_at) VALUES (?1, ?2, ?3, ?4)");
  if (!insert) return failure(insert.error());
  if (auto stored = insert->bind(made.id, made.name, made.directory, made.created_at).run(); !stored)
    return failure(stored.error());
  return made;
}

}  // namespace kestrune::sidecar
