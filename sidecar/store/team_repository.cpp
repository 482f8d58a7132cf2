/*
 * Keeps organisations, their members, policies, audit entries and shared memories in SQL tables,
 * with each public method doing its work in one callback on a `Connection`. Plain reads and the
 * role refresh use `with_connection`; changes of several statements use `transaction`, and lookups
 * that decide a change run inside that same transaction. Invitations, removals, policy, GitHub and
 * memory changes pass through `run` and then `append_entry`, while `ensure_organisations` and
 * `refresh_role` write no audit entry. Callers check roles beforehand, since the methods here
 * store what they are given without asking what the actor may do.
 */
#include "sidecar/store/team_repository.h"

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// Takes the caller's connection rather than opening one, so the entry belongs to the same
// transaction as the change it records. The actor type is fixed to 'user', so this suits only
// changes made by a signed-in account.
Result<void> append_entry(Connection& connection, const std::string& org_id, const TeamActor& actor,
                          std::string_view action, std::string_view resource_type,
                          const std::optional<std::string>& resource_id) {
  auto statement = connection.prepare(
      "INSERT INTO team_audit_log (org_id, created_at, actor_type, user_id, action, resource_type, "
      "resource_id)"
      " VALUES (?1, ?2, 'user', ?3, ?4, ?5, ?6)");
  if (!statement) return failure(statement.error());
  return statement->bind(org_id, now_iso8601(), actor.user_id, action, resource_type, resource_id).run();
}

// The values bind by position, the first to ?1, the second to ?2 and so on, so their order must
// follow the numbers in `sql`, not the order in which the statement mentions them. An empty
// optional is stored as NULL. Matching no row is still success.
Result<void> run(Connection& connection, std::string_view sql, const auto&... values) {
  auto statement = connection.prepare(sql);
  if (!statement) return failure(statement.error());
  return statement->bind(values...).run();
}

// Reads by column position, so the order here must stay that of `audit_columns`; the table's `seq`
// becomes the entry's `id`.
OrgAuditEntry read_audit_entry(Statement& row) {
  return {row.integer(0), row.text(1), row.text(2),         row.optional_text(3),
          row.text(4),    row.text(5), row.optional_text(6)};
}

// Shared by the paged and the whole log so that both feed `read_audit_entry`. A column added or
// moved here shifts the indexes there.
constexpr std::string_view audit_columns =
    "SELECT seq, created_at, actor_type, user_id, action, resource_type, resource_id FROM team_audit_log";
// instr and substr rather than LIKE, so '%' and '_' in a filter are plain characters.
constexpr std::string_view team_audit_filter =
    " WHERE org_id = ?1 AND (?2 = '' OR substr(coalesce(user_id, ''), 1, length(?2)) = ?2)"
    " AND (?3 = '' OR instr(action, ?3) > 0)";

// Ends before any WHERE so that the list and the single lookup can each add their own condition.
// The order is that of the fields of `TeamMemory`, which `read_memory` fills by position.
constexpr std::string_view memory_columns =
    "SELECT id, org_id, org_project_id, memory_type, content, description, review_state, conflict_group,"
    " visible_to, created_by_user_id, created_at FROM team_memories";

TeamMemory read_memory(Statement& row) {
  return {row.text(0), row.text(1),          row.text(2), row.text(3), row.text(4), row.optional_text(5),
          row.text(6), row.optional_text(7), row.text(8), row.text(9), row.text(10)};
}

}  // namespace

// Only the first sight of an organisation has an effect: a known one keeps its stored name and
// gains no member here. With one known and one new membership, the first is skipped and the second
// gets an organisation row and a member row.
Result<void> TeamRepository::ensure_organisations(const std::vector<OrgMembership>& memberships,
                                                  const TeamActor& actor) {
  return database_.transaction([&](Connection& connection) -> Result<void> {
    for (const OrgMembership& membership : memberships) {
      auto made =
          run(connection, "INSERT OR IGNORE INTO team_orgs (id, name, created_at) VALUES (?1, ?2, ?3)",
              membership.org_id, membership.name, now_iso8601());
      if (!made) return made;
      // The ignored insert changes no row, which is how a known organisation is told from a new
      // one. The count belongs to the latest statement, so it has to be read before anything else
      // runs on the connection.
      if (connection.changes() == 0) continue;
      auto member =
          run(connection,
              "INSERT INTO team_members (org_id, user_id, name, email, role, joined_at)"
              " VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
              membership.org_id, actor.user_id, actor.name, actor.email, membership.role, now_iso8601());
      if (!member) return member;
    }
    return {};
  });
}

// Two queries on one connection: the organisation first, then its members. An unknown id gives an
// empty optional, not a failure, and the member query is then not run.
Result<std::optional<TeamOrg>> TeamRepository::find(const std::string& org_id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<TeamOrg>> {
    auto org = connection.prepare(
        "SELECT id, name, require_verification, require_secret_scan, allow_auto_approve, github_org_login,"
        " github_org_id, sso_required FROM team_orgs WHERE id = ?1");
    if (!org) return failure(org.error());
    auto row = org->bind(org_id).step();
    if (!row) return failure(row.error());
    if (!*row) return std::nullopt;
    // Follows the field order of `TeamOrg`: the empty braces stand for the members, filled in
    // below, and the inner group is `TeamPolicies`. Flags are stored as integers, and any value
    // but 0 reads as true.
    TeamOrg found{org->text(0),
                  org->text(1),
                  {},
                  {org->integer(2) != 0, org->integer(3) != 0, org->integer(4) != 0},
                  org->optional_text(5),
                  org->optional_integer(6),
                  org->integer(7) != 0};
    // The comparison yields 1 for an owner and 0 for others, so descending order puts owners
    // first. `rowid` settles the order of members who joined at the same recorded time.
    auto members = connection.prepare(
        "SELECT user_id, name, email, role FROM team_members WHERE org_id = ?1"
        " ORDER BY role = 'owner' DESC, joined_at, rowid");
    if (!members) return failure(members.error());
    auto listed = collect_rows(members->bind(org_id), [](Statement& member) {
      return TeamMember{member.text(0), member.optional_text(1), member.text(2), member.text(3)};
    });
    if (!listed) return failure(listed.error());
    found.members = std::move(*listed);
    return found;
  });
}

// The last condition leaves the row untouched when the role is already the same, so calling this
// repeatedly writes nothing new. Success does not tell whether a row was changed.
Result<void> TeamRepository::refresh_role(const std::string& org_id, const std::string& user_id,
                                          const std::string& role) {
  return database_.with_connection([&](Connection& connection) {
    return run(connection,
               "UPDATE team_members SET role = ?3 WHERE org_id = ?1 AND user_id = ?2 AND role <> ?3", org_id,
               user_id, role);
  });
}

Result<std::optional<std::string>> TeamRepository::role_of(const std::string& org_id,
                                                           const std::string& user_id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<std::string>> {
    auto statement = connection.prepare("SELECT role FROM team_members WHERE org_id = ?1 AND user_id = ?2");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(org_id, user_id).step();
    if (!row) return failure(row.error());
    if (!*row) return std::nullopt;
    return statement->text(0);
  });
}

// The check for a known address and the insert share a transaction, so the count still holds when
// the row is added.
Result<InviteOutcome> TeamRepository::invite(const std::string& org_id, const std::string& email,
                                             const std::string& role, const TeamActor& actor) {
  return database_.transaction([&](Connection& connection) -> Result<InviteOutcome> {
    auto known = connection.prepare(
        "SELECT COUNT(*) FROM team_members WHERE org_id = ?1 AND lower(email) = lower(?2)");
    if (!known) return failure(known.error());
    auto count = single_integer(known->bind(org_id, email));
    if (!count) return failure(count.error());
    if (*count > 0) return InviteOutcome::already_member;
    // The invited person has no account id yet; the generated one names the membership.
    std::string user_id = new_record_id("invited");
    auto added = run(connection,
                     "INSERT INTO team_members (org_id, user_id, name, email, role, joined_at)"
                     " VALUES (?1, ?2, NULL, ?3, ?4, ?5)",
                     org_id, user_id, email, role, now_iso8601());
    if (!added) return failure(added.error());
    // The entry names the generated id, the same one the new member row carries, so the two can be
    // matched later.
    auto logged = append_entry(connection, org_id, actor, "member.invited", "member", user_id);
    if (!logged) return failure(logged.error());
    return InviteOutcome::invited;
  });
}

// An owner is never deleted here, and neither refusal leaves an audit entry. The role is read in
// the transaction that deletes, so the decision and the deletion concern the same membership.
Result<RemovalOutcome> TeamRepository::remove_member(const std::string& org_id, const std::string& user_id,
                                                     const TeamActor& actor) {
  return database_.transaction([&](Connection& connection) -> Result<RemovalOutcome> {
    auto role = connection.prepare("SELECT role FROM team_members WHERE org_id = ?1 AND user_id = ?2");
    if (!role) return failure(role.error());
    auto row = role->bind(org_id, user_id).step();
    if (!row) return failure(row.error());
    if (!*row) return RemovalOutcome::no_such_member;
    // Column 0 may be read only now: the checks above have established that the step succeeded and
    // gave a row.
    if (role->text(0) == "owner") return RemovalOutcome::owner;
    auto removed =
        run(connection, "DELETE FROM team_members WHERE org_id = ?1 AND user_id = ?2", org_id, user_id);
    if (!removed) return failure(removed.error());
    auto logged = append_entry(connection, org_id, actor, "member.removed", "member", user_id);
    if (!logged) return failure(logged.error());
    return RemovalOutcome::removed;
  });
}

// An absent value means "leave as it is", which differs from false. Given absent, true, absent,
// only `require_secret_scan` is written as 1, and the answer shows all three policies as they then
// stand.
Result<TeamPolicies> TeamRepository::set_policies(const std::string& org_id,
                                                  std::optional<bool> require_verification,
                                                  std::optional<bool> require_secret_scan,
                                                  std::optional<bool> allow_auto_approve,
                                                  const TeamActor& actor) {
  // Keeps the three cases apart for SQL: absent becomes NULL, false 0 and true 1. `coalesce` then
  // falls back to the stored column for NULL alone, so a 0 still switches a policy off.
  const auto flag = [](std::optional<bool> value) -> std::optional<std::int64_t> {
    if (!value) return std::nullopt;
    return *value ? 1 : 0;
  };
  return database_.transaction([&](Connection& connection) -> Result<TeamPolicies> {
    auto changed =
        run(connection,
            "UPDATE team_orgs SET require_verification = coalesce(?2, require_verification),"
            " require_secret_scan = coalesce(?3, require_secret_scan),"
            " allow_auto_approve = coalesce(?4, allow_auto_approve) WHERE id = ?1",
            org_id, flag(require_verification), flag(require_secret_scan), flag(allow_auto_approve));
    if (!changed) return failure(changed.error());
    auto logged = append_entry(connection, org_id, actor, "org.settings_updated", "org", org_id);
    if (!logged) return failure(logged.error());
    // Read back because the arguments may cover only some of the policies. This also reveals an
    // unknown organisation, which the UPDATE above passes over without an error.
    auto read = connection.prepare(
        "SELECT require_verification, require_secret_scan, allow_auto_approve FROM team_orgs WHERE id = ?1");
    if (!read) return failure(read.error());
    auto row = read->bind(org_id).step();
    if (!row) return failure(row.error());
    if (!*row) return failure("The organisation is gone");
    return TeamPolicies{read->integer(0) != 0, read->integer(1) != 0, read->integer(2) != 0};
  });
}

// Stores login and numeric id together, replacing an earlier connection if there was one.
// `sso_required` is left as it was. The audit entry names the login as its resource, not the
// organisation's id.
Result<void> TeamRepository::connect_github(const std::string& org_id, const std::string& login,
                                            std::int64_t github_id, const TeamActor& actor) {
  return database_.transaction([&](Connection& connection) -> Result<void> {
    auto changed =
        run(connection, "UPDATE team_orgs SET github_org_login = ?2, github_org_id = ?3 WHERE id = ?1",
            org_id, login, github_id);
    if (!changed) return changed;
    return append_entry(connection, org_id, actor, "sso.github_connected", "github_org", login);
  });
}

Result<void> TeamRepository::disconnect_github(const std::string& org_id, const TeamActor& actor) {
  return database_.transaction([&](Connection& connection) -> Result<void> {
    // One statement clears all three columns, so no stored state in between has the requirement
    // without the connection.
    auto changed = run(connection,
                       "UPDATE team_orgs SET github_org_login = NULL, github_org_id = NULL, sso_required = 0"
                       " WHERE id = ?1",
                       org_id);
    if (!changed) return changed;
    return append_entry(connection, org_id, actor, "sso.github_disconnected", "org", org_id);
  });
}

Result<void> TeamRepository::set_sso_required(const std::string& org_id, bool required,
                                              const TeamActor& actor) {
  return database_.transaction([&](Connection& connection) -> Result<void> {
    // Braces make the bound value a 64-bit integer, the form in which `find` reads the flag back.
    auto changed = run(connection, "UPDATE team_orgs SET sso_required = ?2 WHERE id = ?1", org_id,
                       std::int64_t{required ? 1 : 0});
    if (!changed) return changed;
    // The new value is recorded in the action's name, since an audit entry has no field for
    // details.
    return append_entry(connection, org_id, actor, required ? "sso.required" : "sso.not_required", "org",
                        org_id);
  });
}

// Answers one page of the newest entries plus the total that match, which can exceed the page:
// with 120 matches and a limit of 50, it gives 50 entries and a total of 120.
Result<Page<OrgAuditEntry>> TeamRepository::audit_log(const OrgAuditQuery& query) {
  return database_.with_connection([&](Connection& connection) -> Result<Page<OrgAuditEntry>> {
    // The filter uses ?1 to ?3, leaving ?4 for the limit. An empty filter value switches its
    // condition off; with a user prefix given, entries without a user drop out, because their
    // missing id is compared as an empty string. `seq` orders entries that share a timestamp.
    auto statement = connection.prepare(std::string(audit_columns) + std::string(team_audit_filter) +
                                        " ORDER BY created_at DESC, seq DESC LIMIT ?4");
    if (!statement) return failure(statement.error());
    auto entries =
        collect_rows(statement->bind(query.org_id, query.user_id_prefix, query.action_part, query.limit),
                     read_audit_entry);
    if (!entries) return failure(entries.error());
    // Unfiltered, the total is the organisation's kept count rather than a count of every entry.
    const bool filtered = !query.user_id_prefix.empty() || !query.action_part.empty();
    auto count =
        connection.prepare(filtered ? "SELECT COUNT(*) FROM team_audit_log" + std::string(team_audit_filter)
                                    : std::string("SELECT audit_entries FROM team_orgs WHERE id = ?1"));
    if (!count) return failure(count.error());
    // Must choose by the same flag as the query text: the filtered count has three parameters, the
    // kept count only the organisation's id.
    auto total = single_integer(filtered ? count->bind(query.org_id, query.user_id_prefix, query.action_part)
                                         : count->bind(query.org_id));
    if (!total) return failure(total.error());
    return Page<OrgAuditEntry>{std::move(*entries), *total};
  });
}

// Has no limit and holds the whole log in memory at once, in the same order as the pages of
// `audit_log`.
Result<std::vector<OrgAuditEntry>> TeamRepository::whole_audit_log(const std::string& org_id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::vector<OrgAuditEntry>> {
    auto statement = connection.prepare(std::string(audit_columns) +
                                        " WHERE org_id = ?1 ORDER BY created_at DESC, seq DESC");
    if (!statement) return failure(statement.error());
    return collect_rows(statement->bind(org_id), read_audit_entry);
  });
}

// Oldest first, with `rowid` deciding between equal timestamps. Memories of every review state and
// visibility are returned, so narrowing them is up to the caller.
Result<std::vector<TeamMemory>> TeamRepository::memories(const std::string& org_id,
                                                         const std::string& org_project_id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::vector<TeamMemory>> {
    auto statement =
        connection.prepare(std::string(memory_columns) +
                           " WHERE org_id = ?1 AND org_project_id = ?2 ORDER BY created_at, rowid");
    if (!statement) return failure(statement.error());
    return collect_rows(statement->bind(org_id, org_project_id), read_memory);
  });
}

// The organisation is part of the condition, so an id that belongs to another organisation gives
// an empty optional, just as an unknown one does.
Result<std::optional<TeamMemory>> TeamRepository::find_memory(const std::string& org_id,
                                                              const std::string& memory_id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<TeamMemory>> {
    auto statement = connection.prepare(std::string(memory_columns) + " WHERE org_id = ?1 AND id = ?2");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(org_id, memory_id).step();
    if (!row) return failure(row.error());
    if (!*row) return std::nullopt;
    return read_memory(*statement);
  });
}

// The id and creation time in the argument are overwritten, and the completed record is returned.
// `created_by_user_id` is stored as the caller set it; `actor` serves only the audit entry.
Result<TeamMemory> TeamRepository::create_memory(TeamMemory memory, const TeamActor& actor) {
  memory.id = new_record_id("mem");
  memory.created_at = now_iso8601();
  return database_.transaction([&](Connection& connection) -> Result<TeamMemory> {
    auto added =
        run(connection,
            "INSERT INTO team_memories (id, org_id, org_project_id, memory_type, content, description,"
            " review_state, conflict_group, visible_to, created_by_user_id, created_at)"
            " VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)",
            memory.id, memory.org_id, memory.org_project_id, memory.memory_type, memory.content,
            memory.description, memory.review_state, memory.conflict_group, memory.visible_to,
            memory.created_by_user_id, memory.created_at);
    if (!added) return failure(added.error());
    auto logged = append_entry(connection, memory.org_id, actor, "memory.created", "memory", memory.id);
    if (!logged) return failure(logged.error());
    return memory;
  });
}

// `memory` should come from `find_memory`: the UPDATE goes by id alone, and the audit entry goes
// to the organisation named in the record. An absent description clears the stored one, unlike an
// absent policy in `set_policies`.
Result<TeamMemory> TeamRepository::update_memory(const TeamMemory& memory, const std::string& content,
                                                 const std::optional<std::string>& description,
                                                 const TeamActor& actor) {
  return database_.transaction([&](Connection& connection) -> Result<TeamMemory> {
    auto changed = run(connection, "UPDATE team_memories SET content = ?2, description = ?3 WHERE id = ?1",
                       memory.id, content, description);
    if (!changed) return failure(changed.error());
    auto logged = append_entry(connection, memory.org_id, actor, "memory.updated", "memory", memory.id);
    if (!logged) return failure(logged.error());
    // Built from the caller's record, not read back, so fields other than these two are as fresh
    // as the `memory` passed in.
    TeamMemory updated = memory;
    updated.content = content;
    updated.description = description;
    return updated;
  });
}

// Deletes by id alone, so the organisation must have been checked when the record was looked up.
// The record also supplies the organisation and id for the entry, which outlasts the row.
Result<void> TeamRepository::delete_memory(const TeamMemory& memory, const TeamActor& actor) {
  return database_.transaction([&](Connection& connection) -> Result<void> {
    auto removed = run(connection, "DELETE FROM team_memories WHERE id = ?1", memory.id);
    if (!removed) return removed;
    return append_entry(connection, memory.org_id, actor, "memory.deleted", "memory", memory.id);
  });
}

}  // namespace kestrune::sidecar
