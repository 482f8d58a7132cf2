// Team organisations kept by this server itself: their members, policies, the GitHub organisation
// bound for single sign-on, their audit log and the memories members share per project. Every
// change is appended to its organisation's audit log in the same transaction.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

// An organisation the sign-in service lists for the signed-in account.
struct OrgMembership {
  std::string org_id;
  std::string name;
  std::string role;
};

// Who acts: the signed-in account.
struct TeamActor {
  std::string user_id;
  std::optional<std::string> name;
  std::string email;
};

struct TeamMember {
  std::string user_id;
  std::optional<std::string> name;
  std::string email;
  std::string role;  // "owner", "admin" or "member"
};

struct TeamPolicies {
  bool require_verification = false;
  bool require_secret_scan = false;
  bool allow_auto_approve = false;
};

struct TeamOrg {
  std::string id;
  std::string name;
  std::vector<TeamMember> members;  // the owner first, then by joining
  TeamPolicies settings;
  std::optional<std::string> github_org_login;
  std::optional<std::int64_t> github_org_id;
  bool sso_required = false;
};

struct OrgAuditEntry {
  std::int64_t id = 0;
  std::string created_at;
  std::string actor_type;  // "user" or "system"
  std::optional<std::string> user_id;
  std::string action;
  std::string resource_type;
  std::optional<std::string> resource_id;
};

struct OrgAuditQuery {
  std::string org_id;
  std::string user_id_prefix;  // empty matches all
  std::string action_part;     // found anywhere in the action; empty matches all
  std::int64_t limit = 50;
};

struct TeamMemory {
  std::string id;
  std::string org_id;
  std::string org_project_id;
  std::string memory_type;
  std::string content;
  std::optional<std::string> description;
  std::string review_state;
  std::optional<std::string> conflict_group;
  std::string visible_to;
  std::string created_by_user_id;
  std::string created_at;
};

enum class InviteOutcome { invited, already_member };
enum class RemovalOutcome { removed, no_such_member, owner };

class TeamRepository {
 public:
  explicit TeamRepository(Database& database) : database_(database) {}

  // Makes each listed organisation that is not known yet, with `actor` as its member in the
  // membership's role.
  Result<void> ensure_organisations(const std::vector<OrgMembership>& memberships, const TeamActor& actor);
  Result<std::optional<TeamOrg>> find(const std::string& org_id);
  // Sets the member's role to what the sign-in service says it is; nothing for a non-member.
  Result<void> refresh_role(const std::string& org_id, const std::string& user_id, const std::string& role);
  // The member's role, null when `user_id` is no member of the organisation.
  Result<std::optional<std::string>> role_of(const std::string& org_id, const std::string& user_id);

  Result<InviteOutcome> invite(const std::string& org_id, const std::string& email, const std::string& role,
                               const TeamActor& actor);
  Result<RemovalOutcome> remove_member(const std::string& org_id, const std::string& user_id,
                                       const TeamActor& actor);
  // Sets the policies given, leaves the others.
  Result<TeamPolicies> set_policies(const std::string& org_id, std::optional<bool> require_verification,
                                    std::optional<bool> require_secret_scan,
                                    std::optional<bool> allow_auto_approve, const TeamActor& actor);
  Result<void> connect_github(const std::string& org_id, const std::string& login, std::int64_t github_id,
                              const TeamActor& actor);
  // Also drops the requirement: it cannot hold without a connected organisation.
  Result<void> disconnect_github(const std::string& org_id, const TeamActor& actor);
  Result<void> set_sso_required(const std::string& org_id, bool required, const TeamActor& actor);

  Result<Page<OrgAuditEntry>> audit_log(const OrgAuditQuery& query);
  // Every entry of the organisation, newest first.
  Result<std::vector<OrgAuditEntry>> whole_audit_log(const std::string& org_id);

  Result<std::vector<TeamMemory>> memories(const std::string& org_id, const std::string& org_project_id);
  Result<std::optional<TeamMemory>> find_memory(const std::string& org_id, const std::string& memory_id);
  Result<TeamMemory> create_memory(TeamMemory memory, const TeamActor& actor);
  Result<TeamMemory> update_memory(const TeamMemory& memory, const std::string& content,
                                   const std::optional<std::string>& description, const TeamActor& actor);
  Result<void> delete_memory(const TeamMemory& memory, const TeamActor& actor);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
