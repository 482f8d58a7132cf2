/*
 * Runs the SQL behind the sandbox and remote host records, with one prepared statement per trip
 * through the database's with_connection. A failed prepare or step comes back as a failure
 * carrying the database's text, while a missing row is an empty optional, so callers can tell the
 * two apart. A host is inserted with status 'unknown' and its scanned key in the pending columns;
 * pending_host_key reads that key and mark_host_key_verified clears it. After that, probes and
 * status updates rewrite the same row.
 */
#include "sidecar/store/workspace_repository.h"

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

// Rows that share a created_at are ordered by descending rowid, which keeps the order stable
// between calls.
Result<std::vector<SandboxWorkspace>> WorkspaceRepository::sandboxes() {
  return database_.with_connection([](Connection& connection) -> Result<std::vector<SandboxWorkspace>> {
    auto statement = connection.prepare(
        "SELECT id, label, status, files_changed, lines_added, lines_removed, created_at FROM sandboxes"
        " ORDER BY created_at DESC, rowid DESC");
    if (!statement) return failure(statement.error());
    // The indexes follow the SELECT list and the braces follow the member order of
    // SandboxWorkspace, so a new column has to be added in all three places at the same position.
    return collect_rows(*statement, [](Statement& row) {
      return SandboxWorkspace{row.text(0),    row.text(1),    row.text(2), row.integer(3),
                              row.integer(4), row.integer(5), row.text(6)};
    });
  });
}

namespace {

// Shared by the list and the single lookup, so that remote_host_row can read either result by
// position, 0 for id up to 11 for last_error. The pending key columns are left out;
// pending_host_key reads them.
constexpr std::string_view remote_host_columns =
    "SELECT id, label, host, port, user, identity_file, status, host_key_verified, os_info,"
    " last_probed_at, available_adapters_json, last_error FROM remote_hosts";

// Nullable columns go through optional_text, and the integer flag in column 7 becomes a bool, any
// non-zero value counting as verified.
RemoteHost remote_host_row(Statement& row) {
  return RemoteHost{row.text(0),          row.text(1),          row.text(2),           row.integer(3),
                    row.text(4),          row.optional_text(5), row.text(6),           row.integer(7) != 0,
                    row.optional_text(8), row.optional_text(9), row.optional_text(10), row.optional_text(11)};
}

}  // namespace

Result<std::vector<RemoteHost>> WorkspaceRepository::remote_hosts() {
  return database_.with_connection([](Connection& connection) -> Result<std::vector<RemoteHost>> {
    // The copy into std::string is needed because a string_view cannot be joined to a literal with
    // +.
    auto statement = connection.prepare(std::string(remote_host_columns) + " ORDER BY created_at, rowid");
    if (!statement) return failure(statement.error());
    return collect_rows(*statement, remote_host_row);
  });
}

// Has three outcomes: a failure when the query breaks, an empty optional when no row has this id,
// and otherwise the host.
Result<std::optional<RemoteHost>> WorkspaceRepository::find_remote_host(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<RemoteHost>> {
    auto statement = connection.prepare(std::string(remote_host_columns) + " WHERE id = ?1");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(id).step();
    if (!row) return failure(row.error());
    // A step that succeeds but yields false means there is no row, so no column may be read after
    // it.
    if (!*row) return std::optional<RemoteHost>();
    return remote_host_row(*statement);
  });
}

// Inserts the row and then reads it back in a second trip to the database, so the caller gets what
// is stored. That includes columns the INSERT does not name, such as host_key_verified, which take
// the table's defaults.
Result<RemoteHost> WorkspaceRepository::add_remote_host(const NewRemoteHost& host) {
  const std::string id = new_record_id("host");
  auto added = database_.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare(
        "INSERT INTO remote_hosts (id, label, host, port, user, identity_file, status, created_at,"
        " pending_key_type, pending_key) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 'unknown', ?7, ?8, ?9)");
    if (!statement) return failure(statement.error());
    return statement
        ->bind(id, host.label, host.host, host.port, host.user, host.identity_file, now_iso8601(),
               host.pending_key_type, host.pending_key)
        .run();
  });
  if (!added) return failure(added.error());
  auto stored = find_remote_host(id);
  if (!stored) return failure(stored.error());
  // The lookup can work and still find nothing, for instance if the row was deleted between the
  // two trips.
  if (!*stored) return failure("The new remote host was not stored.");
  // The first dereference opens the Result, the second the optional, which the checks above have
  // shown to be filled.
  return std::move(**stored);
}

// Type and key count only as a pair: if either column is NULL the answer is empty, just as for an
// unknown id.
Result<std::optional<PendingHostKey>> WorkspaceRepository::pending_host_key(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<PendingHostKey>> {
    auto statement = connection.prepare(
        "SELECT pending_key_type, pending_key FROM remote_hosts"
        " WHERE id = ?1 AND pending_key_type IS NOT NULL AND pending_key IS NOT NULL");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(id).step();
    if (!row) return failure(row.error());
    if (!*row) return std::optional<PendingHostKey>();
    return std::optional<PendingHostKey>(PendingHostKey{statement->text(0), statement->text(1)});
  });
}

// A single UPDATE sets the flag and clears the pending key together, so no reader sees a verified
// host whose key is still pending. From then on pending_host_key finds nothing for this host.
Result<void> WorkspaceRepository::mark_host_key_verified(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare(
        "UPDATE remote_hosts SET host_key_verified = 1, status = 'offline', last_error = NULL,"
        " pending_key_type = NULL, pending_key = NULL WHERE id = ?1");
    if (!statement) return failure(statement.error());
    return statement->bind(id).run();
  });
}

// last_error is overwritten on each call, so a caller that wants to keep the earlier text has to
// pass it again.
Result<void> WorkspaceRepository::set_host_status(std::string_view id, std::string_view status,
                                                  const std::optional<std::string>& last_error) {
  return database_.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare("UPDATE remote_hosts SET status = ?2, last_error = ?3 WHERE id = ?1");
    if (!statement) return failure(statement.error());
    return statement->bind(id, status, last_error).run();
  });
}

Result<void> WorkspaceRepository::store_host_probe(std::string_view id, const HostProbe& probe) {
  return database_.with_connection([&](Connection& connection) -> Result<void> {
    // COALESCE keeps the stored os_info and adapters when the probe brings none: a host known as
    // "Linux" stays so after a failed probe. Status, last_error and the time stamp are replaced
    // every time.
    auto statement = connection.prepare(
        "UPDATE remote_hosts SET status = ?2, os_info = COALESCE(?3, os_info),"
        " available_adapters_json = COALESCE(?4, available_adapters_json), last_error = ?5,"
        " last_probed_at = ?6 WHERE id = ?1");
    if (!statement) return failure(statement.error());
    return statement
        ->bind(id, probe.status, probe.os_info, probe.available_adapters_json, probe.last_error,
               now_iso8601())
        .run();
  });
}

// Touches only rows that are 'online', so 'unknown' and other states survive, as does last_error.
Result<void> WorkspaceRepository::mark_online_hosts_offline() {
  return database_.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare("UPDATE remote_hosts SET status = 'offline' WHERE status = 'online'");
    if (!statement) return failure(statement.error());
    return statement->run();
  });
}

Result<bool> WorkspaceRepository::remote_host_has_projects(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<bool> {
    auto statement = connection.prepare("SELECT 1 FROM projects WHERE remote_host_id = ?1 LIMIT 1");
    if (!statement) return failure(statement.error());
    // The step's own result is the answer: true if a row was found. LIMIT 1 ends the query at the
    // first project.
    return statement->bind(id).step();
  });
}

// Deletes by id without consulting projects; remote_host_has_projects is the separate question to
// ask beforehand.
Result<void> WorkspaceRepository::remove_remote_host(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<void> {
    auto statement = connection.prepare("DELETE FROM remote_hosts WHERE id = ?1");
    if (!statement) return failure(statement.error());
    return statement->bind(id).run();
  });
}

}  // namespace kestrune::sidecar
