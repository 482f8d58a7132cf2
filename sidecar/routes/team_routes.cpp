/*
 * Serves team organisations over HTTP: membership, policies, the GitHub link and its sign-in
 * requirement, the audit log with its CSV export, and shared memories. Handlers start by resolving
 * the caller, which refreshes the stored profile and brings the stored organisations and roles in
 * line with it, so later permission checks rest on those roles. Some routes name their
 * organisation in the path, query or body, while the others work on the caller's first one.
 * Permission is settled before data is changed, and changes are passed to the store together with
 * the acting user.
 */
#include "sidecar/routes/team_routes.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/accounts/github_service.h"
#include "sidecar/accounts/sign_in_service.h"
#include "sidecar/http/request_body.h"
#include "sidecar/store/account_repository.h"
#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

namespace {

// Measured in bytes by is_email, after trimming.
constexpr std::size_t longest_email = 254;
// This limit and the next count characters, not bytes. The refusal texts of memory_content and
// memory_description repeat the numbers, so change them together.
constexpr std::size_t longest_memory = 200;
constexpr std::size_t longest_description = 500;
constexpr std::int64_t largest_audit_page = 200;

// Refusals the page shows carry their text as `message`.
ApiResponse team_refusal(unsigned status, std::string_view code, std::string_view message) {
  // The text goes out twice, as `error` and as `message`; `code` is the part a client can branch
  // on.
  return ApiResponse::json({{"error", message}, {"code", code}, {"message", message}}, status);
}

struct TeamStores {
  // Both repositories work on the same database, which must outlive this object.
  TeamStores(Database& database, const GitHubSettings& settings, const SignInSettings& sign_in_settings)
      : accounts(database), teams(database), github(settings), sign_in(sign_in_settings) {}
  AccountRepository accounts;
  TeamRepository teams;
  GitHubService github;
  SignInService sign_in;
};

// The signed-in account and the organisations it is a member of, in the account's order.
struct Caller {
  TeamActor actor;
  // Holds only organisations for which the store confirmed a role, so it can be shorter than the
  // list in the profile.
  std::vector<std::string> org_ids;
};

// Reads the organisations out of the JSON text kept with the account. Entries that cannot be used
// are skipped, so one bad entry does not cost the caller the others.
std::vector<OrgMembership> memberships_of(const Account& account) {
  std::vector<OrgMembership> memberships;
  // Text that does not parse counts as an empty list; JSON of another kind, such as an object, is
  // turned away by the next line.
  nlohmann::json orgs = parsed_or(account.orgs_json, nlohmann::json::array());
  if (!orgs.is_array()) return memberships;
  for (const nlohmann::json& org : orgs) {
    if (!org.is_object()) continue;
    std::string id = org.value("id", std::string());
    std::string role = org.value("role", std::string());
    if (!is_plain_id(id)) continue;
    // An unknown or missing role falls to the lowest one: "billing" becomes "member", so a new
    // role name in the profile cannot grant management rights by accident.
    if (role != "owner" && role != "admin") role = "member";
    std::string name = org.value("name", std::string());
    // An organisation without a name shows its id instead.
    memberships.push_back({id, name.empty() ? id : name, role});
  }
  return memberships;
}

// The account's profile as the sign-in service gives it now: a role taken away there is gone here
// with the next request. When the service cannot be asked, the profile stored last stands.
void refresh_profile(TeamStores& stores) {
  auto token = stores.accounts.access_token();
  // Without a stored token there is nothing to ask with, and a failed read is treated the same
  // way; caller then decides by the stored account.
  if (!token || !*token) return;
  auto profile = stores.sign_in.profile_of(**token);
  // A profile without an id is not stored, since caller would then treat the account as signed
  // out. A failed update is ignored on purpose: the account is read from the store next, with
  // whatever it holds.
  if (profile && profile->id) (void)stores.accounts.update_profile(*profile);
}

// Must run before any permission check, as it fills the list of organisations those checks
// consult. The order inside matters too: refresh the profile, read the account, make sure its
// organisations exist, then bring the roles up to date.
Checked<Caller> caller(TeamStores& stores) {
  refresh_profile(stores);
  auto account = stores.accounts.signed_in();
  if (!account) return std::unexpected(ApiResponse::error(500, "INTERNAL", account.error()));
  // An account without an id counts as signed out, because the actor and the role lookups need the
  // id.
  if (!*account || !(*account)->id)
    return std::unexpected(team_refusal(401, "NOT_SIGNED_IN", "Sign in to use your team organization."));
  const Account& signed_in = **account;
  Caller found{{*signed_in.id, signed_in.name, signed_in.email.value_or("")}, {}};
  std::vector<OrgMembership> memberships = memberships_of(signed_in);
  // Comes before the role loop, which works on organisations the store already knows.
  if (auto ensured = stores.teams.ensure_organisations(memberships, found.actor); !ensured)
    return std::unexpected(ApiResponse::error(500, "INTERNAL", ensured.error()));
  for (const OrgMembership& membership : memberships) {
    if (auto refreshed = stores.teams.refresh_role(membership.org_id, found.actor.user_id, membership.role);
        !refreshed)
      return std::unexpected(ApiResponse::error(500, "INTERNAL", refreshed.error()));
    // The role is read back instead of taken from the profile: a membership the profile claims
    // counts only if the store has a role for it after the refresh.
    auto role = stores.teams.role_of(membership.org_id, found.actor.user_id);
    if (!role) return std::unexpected(ApiResponse::error(500, "INTERNAL", role.error()));
    if (*role) found.org_ids.push_back(membership.org_id);
  }
  return found;
}

// The caller's role in `org_id`; 403 for an organisation the caller is no member of.
Checked<std::string> member_role(TeamStores& stores, const Caller& who, const std::string& org_id) {
  // The first test uses the list built for this request, the second the role stored now. A member
  // removed between the two gets the same 403 instead of an empty role being dereferenced.
  if (std::ranges::find(who.org_ids, org_id) == who.org_ids.end())
    return std::unexpected(team_refusal(403, "NOT_A_MEMBER", "You are not a member of this organization."));
  auto role = stores.teams.role_of(org_id, who.actor.user_id);
  if (!role) return std::unexpected(ApiResponse::error(500, "INTERNAL", role.error()));
  if (!*role)
    return std::unexpected(team_refusal(403, "NOT_A_MEMBER", "You are not a member of this organization."));
  return **role;
}

bool manages(const std::string& role) { return role == "owner" || role == "admin"; }

// Membership is tested first, so an outsider gets NOT_A_MEMBER and a plain member gets FORBIDDEN.
// The empty braces at the end are the success value of Checked<void>.
Checked<void> must_manage(TeamStores& stores, const Caller& who, const std::string& org_id) {
  auto role = member_role(stores, who, org_id);
  if (!role) return std::unexpected(role.error());
  if (!manages(*role))
    return std::unexpected(
        team_refusal(403, "FORBIDDEN", "Only the owner or an admin can change the organization."));
  return {};
}

// The organisation the calls that name none work on: the account's first.
Checked<std::string> first_org(const Caller& who) {
  // The order comes from the profile: with "a1" and "b2" confirmed, "a1" is used. If the profile
  // lists them the other way round, the same routes work on "b2".
  if (who.org_ids.empty())
    return std::unexpected(team_refusal(403, "NO_ORGANIZATION", "You are not a member of any organization."));
  return who.org_ids.front();
}

// The three settings are JSON booleans, but sso_required goes out as the number 1 or 0, so a
// client must not compare it with true. An organisation not linked to GitHub has null for both the
// login and the number.
nlohmann::json org_record(const TeamOrg& org) {
  nlohmann::json members = nlohmann::json::array();
  for (const TeamMember& member : org.members)
    members.push_back({{"user_id", member.user_id},
                       {"name", nullable(member.name)},
                       {"email", member.email},
                       {"role", member.role}});
  return {{"id", org.id},
          {"name", org.name},
          {"members", members},
          {"settings",
           {{"require_verification", org.settings.require_verification},
            {"require_secret_scan", org.settings.require_secret_scan},
            {"allow_auto_approve", org.settings.allow_auto_approve}}},
          {"github_org_login", nullable(org.github_org_login)},
          {"github_org_id", org.github_org_id ? nlohmann::json(*org.github_org_id) : nlohmann::json(nullptr)},
          {"sso_required", org.sso_required ? 1 : 0}};
}

// Signed out, the user simply has no organisation yet: the settings page asks on every visit, so
// the answer says so instead of failing. The routes that act on an organisation still refuse.
Result<ApiResponse> list_orgs(TeamStores& stores) {
  auto who = caller(stores);
  // Only the signed-out refusal becomes an empty list; a store error still reaches the client as
  // an error.
  if (!who && who.error().status == 401)
    return ApiResponse::json({{"orgs", nlohmann::json::array()}, {"signedIn", false}});
  if (!who) return who.error();
  nlohmann::json orgs = nlohmann::json::array();
  for (const std::string& id : who->org_ids) {
    auto org = stores.teams.find(id);
    if (!org) return failure(org.error());
    // An organisation the store no longer finds is left out instead of failing the whole list.
    if (*org) orgs.push_back(org_record(**org));
  }
  return ApiResponse::json({{"orgs", orgs}, {"signedIn", true}});
}

// A plausibility test, not a full check of the address syntax. "a@b" passes; "@b" has nothing
// before the sign, "a@" nothing after it, and "a@b@c" has a second one. The npos test must stay
// ahead of the sums with `at`, which would wrap round to 0. Taking bytes as unsigned keeps those
// of non-ASCII letters from turning negative and being refused as control characters.
bool is_email(std::string_view email) {
  std::size_t at = email.find('@');
  return !email.empty() && email.size() <= longest_email && at != std::string_view::npos && at > 0 &&
         at + 1 < email.size() && email.find('@', at + 1) == std::string_view::npos &&
         std::ranges::none_of(email, [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

Result<ApiResponse> invite(TeamStores& stores, const ApiRequest& request) {
  auto who = caller(stores);
  if (!who) return who.error();
  auto org_id = first_org(*who);
  if (!org_id) return org_id.error();
  // Permission is checked before the body is read, so a plain member gets 403 whatever was sent.
  if (auto allowed = must_manage(stores, *who, *org_id); !allowed) return allowed.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  // The limit is wider than longest_email, so an address of 300 characters reaches is_email and
  // gets INVALID_EMAIL rather than a general field error.
  auto email = text_field(*body, {"email"}, 1000);
  if (!email) return email.error();
  std::string address = trimmed(email->value_or(""));
  if (!is_email(address)) return team_refusal(400, "INVALID_EMAIL", "Enter a valid email address.");
  auto role = text_field(*body, {"role"}, 100);
  if (!role) return role.error();
  // Without a role the invitation grants "member". "owner" is refused by the next line, so
  // ownership cannot be handed out this way.
  std::string granted = role->value_or("member");
  if (granted != "member" && granted != "admin")
    return team_refusal(400, "INVALID_ROLE", "An invitation grants the member or the admin role only.");
  auto invited = stores.teams.invite(*org_id, address, granted, who->actor);
  if (!invited) return failure(invited.error());
  // An existing member is an outcome, not a store error, and is answered with 409.
  if (*invited == InviteOutcome::already_member)
    return team_refusal(409, "ALREADY_MEMBER", "This address is already a member of the organization.");
  return ApiResponse::json({{"ok", true}}, 201);
}

Result<ApiResponse> remove(TeamStores& stores, const ApiRequest& request) {
  auto who = caller(stores);
  if (!who) return who.error();
  auto org_id = first_org(*who);
  if (!org_id) return org_id.error();
  if (auto allowed = must_manage(stores, *who, *org_id); !allowed) return allowed.error();
  auto user_id = id_parameter(request, "userId");
  if (!user_id) return user_id.error();
  auto removed = stores.teams.remove_member(*org_id, *user_id, who->actor);
  if (!removed) return failure(removed.error());
  // Only the `removed` case leaves the switch and reaches the success answer.
  switch (*removed) {
    case RemovalOutcome::no_such_member:
      return team_refusal(404, "NOT_FOUND", "No such member.");
    case RemovalOutcome::owner:
      return team_refusal(409, "OWNER", "The owner cannot be removed.");
    case RemovalOutcome::removed:
      break;
  }
  return ApiResponse::json({{"ok", true}});
}

Result<ApiResponse> set_policies(TeamStores& stores, const ApiRequest& request) {
  auto who = caller(stores);
  if (!who) return who.error();
  auto org_id = first_org(*who);
  if (!org_id) return org_id.error();
  if (auto allowed = must_manage(stores, *who, *org_id); !allowed) return allowed.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto verification = boolean_field(*body, {"require_verification"});
  if (!verification) return verification.error();
  auto secret_scan = boolean_field(*body, {"require_secret_scan"});
  if (!secret_scan) return secret_scan.error();
  auto auto_approve = boolean_field(*body, {"allow_auto_approve"});
  if (!auto_approve) return auto_approve.error();
  // Tests whether the fields were given, not what they say: {"allow_auto_approve": false} is a
  // valid request, while a body with none of the three is refused.
  if (!*verification && !*secret_scan && !*auto_approve)
    return team_refusal(400, "BAD_REQUEST",
                        "Give require_verification, require_secret_scan or allow_auto_approve as a boolean.");
  // The optionals are passed on unopened, so the store can tell a policy set to false from one
  // that was not mentioned.
  auto policies = stores.teams.set_policies(*org_id, *verification, *secret_scan, *auto_approve, who->actor);
  if (!policies) return failure(policies.error());
  // Answers with the policies the store returned, not with the request's values, so the client
  // sees those it left out as well.
  return ApiResponse::json({{"settings",
                             {{"require_verification", policies->require_verification},
                              {"require_secret_scan", policies->require_secret_scan},
                              {"allow_auto_approve", policies->allow_auto_approve}}}});
}

// The organisation of the path, for a caller who may change it.
Checked<TeamOrg> managed_org(TeamStores& stores, const Caller& who, const ApiRequest& request) {
  auto org_id = id_parameter(request, "orgId");
  if (!org_id) return std::unexpected(org_id.error());
  // Permission comes before the lookup, so someone outside the organisation gets the same 403
  // whether or not its id exists.
  if (auto allowed = must_manage(stores, who, *org_id); !allowed) return std::unexpected(allowed.error());
  auto org = stores.teams.find(*org_id);
  if (!org) return std::unexpected(ApiResponse::error(500, "INTERNAL", org.error()));
  if (!*org) return std::unexpected(team_refusal(404, "NOT_FOUND", "Organization not found."));
  return **org;
}

// Bound only once GitHub, asked with the stored token, confirms the pair and the user's admin
// role: anyone could otherwise name an organisation by its login and number and bind it.
Result<ApiResponse> connect_github(TeamStores& stores, const ApiRequest& request) {
  auto who = caller(stores);
  if (!who) return who.error();
  auto org = managed_org(stores, *who, request);
  if (!org) return org.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto github_id = integer_field(*body, {"github_org_id"}, 1, std::numeric_limits<std::int64_t>::max());
  auto login = text_field(*body, {"github_org_login"}, 100);
  // Missing fields, wrong types, numbers below 1 and malformed logins share one refusal. The order
  // of the tests matters: both results and both optionals are checked before **login is opened.
  if (!github_id || !login || !*github_id || !*login || !is_github_login(trimmed(**login)))
    return team_refusal(400, "INVALID_INPUT", "Enter a valid organization login and numeric ID.");
  std::string github_login = trimmed(**login);
  auto token = stores.accounts.github_token();
  if (!token) return failure(token.error());
  // No stored token is something the user can mend by connecting GitHub, hence 409 and not a store
  // failure.
  if (!*token) return team_refusal(409, "GITHUB_NOT_CONNECTED", "Connect GitHub first.");
  auto checked = stores.github.check_organisation_admin(**token, github_login, **github_id);
  // A check that could not be carried out gives 502 and is kept apart from the outcomes below,
  // which are answers about the organisation or the token. Nothing is stored in either case.
  if (!checked) return team_refusal(502, "GITHUB_UNREACHABLE", checked.error().detail);
  switch (*checked) {
    case OrganisationCheck::unknown_login:
      return team_refusal(422, "GITHUB_ORG_UNKNOWN", "GitHub knows no organization " + github_login + ".");
    case OrganisationCheck::other_id:
      return team_refusal(422, "GITHUB_ORG_ID_MISMATCH",
                          "The GitHub organization " + github_login + " has another ID.");
    case OrganisationCheck::not_admin:
      return team_refusal(403, "GITHUB_NOT_ADMIN",
                          "You are not an admin of the GitHub organization " + github_login + ".");
    case OrganisationCheck::token_rejected:
      return team_refusal(403, "GITHUB_TOKEN_REJECTED",
                          "GitHub did not accept the stored token. Connect GitHub again.");
    case OrganisationCheck::confirmed:
      break;
  }
  // Stores the very login and number that were checked, the login already trimmed, so the pair
  // bound is the pair GitHub confirmed.
  if (auto stored = stores.teams.connect_github(org->id, github_login, **github_id, who->actor); !stored)
    return failure(stored.error());
  return ApiResponse::json({{"ok", true}});
}

Result<ApiResponse> disconnect_github(TeamStores& stores, const ApiRequest& request) {
  auto who = caller(stores);
  if (!who) return who.error();
  auto org = managed_org(stores, *who, request);
  if (!org) return org.error();
  // Works on the store alone; GitHub is not asked, so unlinking also works without a valid token.
  if (auto cleared = stores.teams.disconnect_github(org->id, who->actor); !cleared)
    return failure(cleared.error());
  return ApiResponse::json({{"ok", true}});
}

Result<ApiResponse> set_sso(TeamStores& stores, const ApiRequest& request) {
  auto who = caller(stores);
  if (!who) return who.error();
  auto org = managed_org(stores, *who, request);
  if (!org) return org.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto required = boolean_field(*body, {"sso_required"});
  if (!required) return required.error();
  // boolean_field returns an empty optional for a missing field, which must not be taken for
  // false: that would switch the requirement off.
  if (!*required) return team_refusal(400, "BAD_REQUEST", "sso_required must be a boolean.");
  // Only switching the requirement on needs a linked GitHub organisation; switching it off passes
  // without one.
  if (**required && !org->github_org_login)
    return team_refusal(409, "SSO_NOT_CONNECTED", "Connect a GitHub organization before requiring SSO.");
  if (auto stored = stores.teams.set_sso_required(org->id, **required, who->actor); !stored)
    return failure(stored.error());
  return ApiResponse::json({{"ok", true}});
}

// A missing parameter and an empty one both come back as "", so callers that must tell them apart
// have to look into request.query themselves.
std::string query_text(const ApiRequest& request, std::string_view name) {
  auto found = request.query.find(name);
  return found == request.query.end() ? std::string() : found->second;
}

nlohmann::json audit_record(const OrgAuditEntry& entry) {
  // The id goes out as text, as it does in the CSV export, so a client should treat it as a label
  // and not as a number.
  return {{"id", std::to_string(entry.id)},
          {"created_at", entry.created_at},
          {"actor_type", entry.actor_type},
          {"user_id", nullable(entry.user_id)},
          {"action", entry.action},
          {"resource_type", entry.resource_type},
          {"resource_id", nullable(entry.resource_id)}};
}

Result<ApiResponse> audit_log(TeamStores& stores, const ApiRequest& request) {
  auto who = caller(stores);
  if (!who) return who.error();
  // Membership is enough to read the log; must_manage is not called here or in the export.
  auto org_id = first_org(*who);
  if (!org_id) return org_id.error();
  auto limit = limit_query(request, 50, largest_audit_page);
  if (!limit) return limit.error();
  std::string user_id = query_text(request, "user_id");
  std::string action = query_text(request, "action");
  // The sizes are in bytes, so a filter with non-ASCII letters reaches the limit with fewer than
  // 200 characters.
  if (user_id.size() > 200 || action.size() > 200)
    return bad_request("A filter is at most 200 characters long.");
  // A filter that was not sent goes to the store as an empty text. The total is returned beside
  // the entries because the limit may cut the page short.
  auto page = stores.teams.audit_log({*org_id, user_id, action, *limit});
  if (!page) return failure(page.error());
  nlohmann::json entries = nlohmann::json::array();
  for (const OrgAuditEntry& entry : page->records) entries.push_back(audit_record(entry));
  return ApiResponse::json({{"entries", entries}, {"total", page->total}});
}

Result<ApiResponse> export_audit_log(TeamStores& stores, const ApiRequest& request) {
  auto who = caller(stores);
  if (!who) return who.error();
  auto org_id = first_org(*who);
  if (!org_id) return org_id.error();
  // Only checks the parameter: a format other than csv is refused, and leaving it out gives CSV as
  // well.
  auto format = choice_query(request, "format", {"csv"});
  if (!format) return format.error();
  // Takes the whole log of the organisation; the filters and the limit of audit_log do not apply.
  auto entries = stores.teams.whole_audit_log(*org_id);
  if (!entries) return failure(entries.error());
  ApiResponse answer;
  answer.content_type = "text/csv; charset=utf-8";
  answer.body = audit_log_csv(*entries);
  // Sent as an attachment, so a browser saves the file instead of showing it.
  answer.headers.emplace_back("Content-Disposition", "attachment; filename=\"audit-log.csv\"");
  return answer;
}

// The shape shared by the list, create and update answers. A missing description or conflict group
// goes out as null.
nlohmann::json memory_record(const TeamMemory& memory) {
  return {{"id", memory.id},
          {"org_id", memory.org_id},
          {"org_project_id", memory.org_project_id},
          {"memory_type", memory.memory_type},
          {"content", memory.content},
          {"description", nullable(memory.description)},
          {"review_state", memory.review_state},
          {"conflict_group", nullable(memory.conflict_group)},
          {"visible_to", memory.visible_to},
          {"created_by_user_id", memory.created_by_user_id},
          {"created_at", memory.created_at}};
}

// A project id as the page sends it: empty while no project is active.
Checked<std::string> project_id(std::optional<std::string> value) {
  std::string id = value.value_or("");
  // An empty id is passed on as valid; only a non-empty one has to look like a record id.
  if (!id.empty() && !is_plain_id(id))
    return std::unexpected(bad_request("org_project_id is not a project id."));
  return id;
}

Checked<std::string> memory_content(const nlohmann::json& body) {
  // The wide limit lets a text with surrounding blanks through, as only the trimmed text has to
  // keep to longest_memory. 190 characters with 20 blanks around them are accepted.
  auto content = text_field(body, {"content"}, 10000);
  if (!content) return std::unexpected(content.error());
  std::string text = trimmed(content->value_or(""));
  if (text.empty() || character_count(text) > longest_memory)
    return std::unexpected(team_refusal(400, "INVALID_CONTENT", "content must be 1 to 200 characters long."));
  return text;
}

// A missing description and one of blanks both end as nullopt, so an empty text is not stored. On
// update this means that leaving the field out hands the store no description.
Checked<std::optional<std::string>> memory_description(const nlohmann::json& body) {
  auto description = text_field(body, {"description"}, 10000);
  if (!description) return std::unexpected(description.error());
  if (!*description) return std::nullopt;
  std::string text = trimmed(**description);
  if (character_count(text) > longest_description)
    return std::unexpected(
        team_refusal(400, "INVALID_DESCRIPTION", "description is at most 500 characters long."));
  if (text.empty()) return std::nullopt;
  return text;
}

Result<ApiResponse> list_memories(TeamStores& stores, const ApiRequest& request) {
  auto who = caller(stores);
  if (!who) return who.error();
  auto org_id = id_query(request, "org_id");
  if (!org_id) return org_id.error();
  if (!*org_id) return bad_request("org_id is required.");
  // The role itself is not used: being a member is all that reading takes.
  if (auto role = member_role(stores, *who, **org_id); !role) return role.error();
  auto project = project_id(request.query.contains("org_project_id")
                                ? std::optional(query_text(request, "org_project_id"))
                                : std::nullopt);
  if (!project) return project.error();
  auto listed = stores.teams.memories(**org_id, *project);
  if (!listed) return failure(listed.error());
  nlohmann::json memories = nlohmann::json::array();
  for (const TeamMemory& memory : *listed) memories.push_back(memory_record(memory));
  return ApiResponse::json({{"memories", memories}});
}

Result<ApiResponse> create_memory(TeamStores& stores, const ApiRequest& request) {
  auto who = caller(stores);
  if (!who) return who.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto org_id = id_field(*body, {"org_id"});
  if (!org_id) return org_id.error();
  if (!*org_id) return bad_request("org_id is required.");
  // A member of any role may add a memory. Changing one later is stricter, see changeable_memory.
  if (auto role = member_role(stores, *who, **org_id); !role) return role.error();
  auto given_project = text_field(*body, {"org_project_id"}, 200);
  if (!given_project) return given_project.error();
  auto project = project_id(*given_project);
  if (!project) return project.error();
  auto type = choice_field(*body, {"memory_type"},
                           {"convention", "preference", "pattern", "error_recovery", "antipattern"});
  if (!type) return type.error();
  if (!*type) return bad_request("memory_type is required.");
  // Only validated: the sole accepted value is "project", which is also what the record below gets
  // when the field is missing.
  auto visible = choice_field(*body, {"visible_to"}, {"project"});
  if (!visible) return visible.error();
  auto content = memory_content(*body);
  if (!content) return content.error();
  auto description = memory_description(*body);
  if (!description) return description.error();
  // Filled by position, so the order must follow the fields of TeamMemory. The empty first and
  // last texts stand for values not known yet, and the answer is built from the record the store
  // returns, not from this one.
  TeamMemory memory{"",           **org_id,  *project,           **type, *content, *description, "user",
                    std::nullopt, "project", who->actor.user_id, ""};
  auto created = stores.teams.create_memory(std::move(memory), who->actor);
  if (!created) return failure(created.error());
  return ApiResponse::json({{"memory", memory_record(*created)}}, 201);
}

// The memory of the path in the body's organisation, for its creator, the owner or an admin.
Checked<TeamMemory> changeable_memory(TeamStores& stores, const Caller& who, const ApiRequest& request,
                                      const nlohmann::json& body) {
  // The organisation comes from the body, so update_memory and delete_memory have to parse the
  // body before they call this, and a DELETE needs one too.
  auto org_id = id_field(body, {"org_id"});
  if (!org_id) return std::unexpected(org_id.error());
  if (!*org_id) return std::unexpected(bad_request("org_id is required."));
  auto role = member_role(stores, who, **org_id);
  if (!role) return std::unexpected(role.error());
  auto memory_id = id_parameter(request, "memoryId");
  if (!memory_id) return std::unexpected(memory_id.error());
  // Looked up by organisation and id together, so naming an organisation one belongs to does not
  // open a memory of another; the answer is then 404.
  auto memory = stores.teams.find_memory(**org_id, *memory_id);
  if (!memory) return std::unexpected(ApiResponse::error(500, "INTERNAL", memory.error()));
  if (!*memory) return std::unexpected(team_refusal(404, "NOT_FOUND", "Memory not found."));
  // The author passes whatever the role; others need to be owner or admin. An author who has left
  // the organisation was already refused by member_role above.
  if ((*memory)->created_by_user_id != who.actor.user_id && !manages(*role))
    return std::unexpected(
        team_refusal(403, "FORBIDDEN", "Only its author, the owner or an admin can change this memory."));
  return **memory;
}

Result<ApiResponse> update_memory(TeamStores& stores, const ApiRequest& request) {
  auto who = caller(stores);
  if (!who) return who.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto memory = changeable_memory(stores, *who, request, *body);
  if (!memory) return memory.error();
  // The content is required on update too, so a client that changes only the description must send
  // the content again.
  auto content = memory_content(*body);
  if (!content) return content.error();
  auto description = memory_description(*body);
  if (!description) return description.error();
  auto updated = stores.teams.update_memory(*memory, *content, *description, who->actor);
  if (!updated) return failure(updated.error());
  return ApiResponse::json({{"memory", memory_record(*updated)}});
}

Result<ApiResponse> delete_memory(TeamStores& stores, const ApiRequest& request) {
  auto who = caller(stores);
  if (!who) return who.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto memory = changeable_memory(stores, *who, request, *body);
  if (!memory) return memory.error();
  // Hands over the record found above, not just its id, together with the acting user.
  if (auto removed = stores.teams.delete_memory(*memory, who->actor); !removed)
    return failure(removed.error());
  return ApiResponse::json({{"ok", true}});
}

// Writes the cell in quotes whatever it holds, so commas and line breaks in it do not split the
// row. A spreadsheet could run a cell that starts with one of the listed characters as a formula,
// so an apostrophe goes in front: =1+1 becomes "'=1+1".
void append_cell(std::string& line, std::string_view cell) {
  line += '"';
  if (!cell.empty() && (cell.front() == '=' || cell.front() == '+' || cell.front() == '-' ||
                        cell.front() == '@' || cell.front() == '\t' || cell.front() == '\r'))
    line += '\'';
  for (char c : cell) {
    // A quote inside a cell is doubled, as CSV readers expect: a"b is written as "a""b".
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

}  // namespace

std::string audit_log_csv(const std::vector<OrgAuditEntry>& entries) {
  // The column names must keep the order of the cells array below. An empty log still yields this
  // line.
  std::string csv = "id,created_at,actor_type,user_id,action,resource_type,resource_id\r\n";
  for (const OrgAuditEntry& entry : entries) {
    // Owned texts: a view of a missing value's fallback would outlive it.
    const std::string cells[] = {std::to_string(entry.id),      entry.created_at, entry.actor_type,
                                 entry.user_id.value_or(""),    entry.action,     entry.resource_type,
                                 entry.resource_id.value_or("")};
    // Puts commas between cells only, so a row does not end in an empty extra column.
    bool first = true;
    for (const std::string& cell : cells) {
      if (!first) csv += ',';
      first = false;
      append_cell(csv, cell);
    }
    csv += "\r\n";
  }
  return csv;
}

std::vector<Route> team_routes(const RouteContext& context) {
  auto stores = std::make_shared<TeamStores>(context.database, context.github, context.sign_in);
  // Adapts a handler function to a route callback that shares the stores. list_orgs takes no
  // request and so gets its own lambda in the table.
  const auto with = [stores](Result<ApiResponse> (*handler)(TeamStores&, const ApiRequest&)) {
    return [stores, handler](const ApiRequest& request) { return handler(*stores, request); };
  };
  return {
      {HttpMethod::get, "/api/pro/org", [stores](const ApiRequest&) { return list_orgs(*stores); }},
      {HttpMethod::post, "/api/pro/org/invite", with(invite)},
      {HttpMethod::delete_, "/api/pro/org/members/:userId", with(remove)},
      {HttpMethod::patch, "/api/pro/org/settings", with(set_policies)},
      {HttpMethod::get, "/api/pro/org/audit-log", with(audit_log)},
      {HttpMethod::get, "/api/pro/org/audit-log/export", with(export_audit_log)},
      {HttpMethod::get, "/api/pro/org/memory", with(list_memories)},
      {HttpMethod::post, "/api/pro/org/memory", with(create_memory)},
      {HttpMethod::patch, "/api/pro/org/memory/:memoryId", with(update_memory)},
      {HttpMethod::delete_, "/api/pro/org/memory/:memoryId", with(delete_memory)},
      {HttpMethod::post, "/api/orgs/:orgId/github", with(connect_github)},
      {HttpMethod::delete_, "/api/orgs/:orgId/github", with(disconnect_github)},
      {HttpMethod::patch, "/api/orgs/:orgId/sso", with(set_sso)},
  };
}

}  // namespace kestrune::sidecar
