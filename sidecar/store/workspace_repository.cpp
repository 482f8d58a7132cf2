#include "sidecar/store/workspace_repository.h"

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

Result<std::vector<SandboxWorkspace>> WorkspaceRepository::sandboxes() {
  return database_.with_connection([](Connection& connection) -> Result<std::vector<SandboxWorkspace>> {
    auto statement = connection.prepare(
        "SELECT id, label, status, files_changed, lines_added, lines_removed, created_at FROM sandboxes"
        " ORDER BY created_at DESC, rowid DESC");
    if (!statement) return failure(statement.error());
    return collect_rows(*statement, [](Statement& row) {
      return SandboxWorkspace{row.text(0),    row.text(1),    row.text(2), row.integer(3),
                              row.integer(4), row.integer(5), row.text(6)};
    });
  });
}

Result<AgentLines> WorkspaceRepository::agent_lines(std::string_view project_id) {
  return database_.with_connection([&](Connection& connection) -> Result<AgentLines> {
    // Agents write into the isolated workspaces of the project's goals; a person has reviewed a
    // workspace's lines once it was applied to the project. A discarded workspace's lines never
    // became the project's code, so they count for neither figure.
    auto statement = connection.prepare(
        "SELECT COALESCE(SUM(CASE WHEN sandboxes.status = 'applied' THEN 0 ELSE sandboxes.lines_added END), "
        "0),"
        " COALESCE(SUM(sandboxes.lines_added), 0)"
        " FROM sandboxes JOIN goals ON goals.id = sandboxes.goal_id"
        " WHERE goals.project_id = ?1 AND sandboxes.status <> 'discarded'");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(project_id).step();
    if (!row) return failure(row.error());
    if (!*row) return failure("The statement answered no row");
    return AgentLines{statement->integer(0), statement->integer(1)};
  });
}

namespace {

constexpr std::string_view remote_host_columns =
    "SELECT id, label, host, port, user, identity_file, status, host_key_verified, os_info,"
    " last_probed_at, available_adapters_json, last_error FROM remote_hosts";

RemoteHost remote_host_row(Statement& row) {
  return RemoteHost{row.text(0),          row.text(1),          row.text(2),           row.integer(3),
                    row.text(4),          row.optional_text(5), row.text(6),           row.integer(7) != 0,
                    row.optional_text(8), row.optional_text(9), row.optional_text(10), row.optional_text(11)};
}

}  // namespace

Result<std::vector<RemoteHost>> WorkspaceRepository::remote_hosts() {
  return database_.with_connection([](Connection& connection) -> Result<std::vector<RemoteHost>> {
    auto statement = connection.prepare(std::string(remote_host_columns) + " ORDER BY created_at, rowid");
    if (!statement) return failure(statement.error());
    return collect_rows(*statement, remote_host_row);
  });
}

Result<std::optional<RemoteHost>> WorkspaceRepository::find_remote_host(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<RemoteHost>> {
    auto statement = connection.prepare(std::string(remote_host_columns) + " WHERE id = ?1");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(id).step();
    if (!row) return failure(row.error());
    if (!*row) return std::optional<RemoteHost>();
    return remote_host_row(*statement);
  });
}

Result<RemoteHost> WorkspaceRepository::add_remote_host(const NewRemoteHost& host) {
  const std::string id = new_record_id("host");
  auto added = database_.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare(
        "INSERT INTO remote_hosts (id, label, host, port, user, identity_file, status, created_at)"
        " VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'unknown', ?7)");
    if (!statement) return failure(statement.error());
    return statement->bind(id, host.label, host.host, host.port, host.user, host.identity_file, now_iso8601())
        .run();
  });
  if (!added) return failure(added.error());
  auto stored = find_remote_host(id);
  if (!stored) return failure(stored.error());
  if (!*stored) return failure("The new remote host was not stored.");
  return std::move(**stored);
}

Result<bool> WorkspaceRepository::remote_host_exists(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<bool> {
    auto statement = connection.prepare("SELECT 1 FROM remote_hosts WHERE id = ?1");
    if (!statement) return failure(statement.error());
    return statement->bind(id).step();
  });
}

}  // namespace kestrune::sidecar
