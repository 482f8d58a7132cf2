// The team organisation: who may change what, single sign-on bound only with GitHub's word, the
// audit log's filters and its CSV export, and shared memories.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "loopback_http_server.h"
#include "sidecar/routes/team_routes.h"
#include "tests/sidecar/support/json_requests.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;
using kestrune::testing::LoopbackHttpServer;
using kestrune::testing::RecordedRequest;
using nlohmann::json;

// Drives the team routes over HTTP while two loopback servers play GitHub and the sign-in service.
// Tests switch the signed-in account by rewriting its database row, so one running server sees
// owner, admin, member and outsider in turn. Acme must first be read by its owner, which creates
// it, before other members are inserted beside them. Requests then go through the routes, and the
// results are read back from the organisation, the audit log or the memories. One further test
// checks the CSV writer directly, without a server.
class TeamTest : public JsonApiTest {
 protected:
  void SetUp() override {
    // Both loopback servers are members, so they are constructed and have their ports before SetUp
    // runs. The server must learn both addresses before start().
    use_github("http://127.0.0.1:" + std::to_string(github_.port()));
    use_sign_in_service("http://127.0.0.1:" + std::to_string(sign_in_service_.port()), std::nullopt);
    start();
  }
  // The signed-in account becomes `user_id`, listed by the sign-in service in Acme with the role
  // its name says (owner, admin, else member).
  void sign_in_as(const std::string& user_id) {
    std::string role = user_id == "u-owner" ? "owner" : user_id == "u-admin" ? "admin" : "member";
    json memberships = json::array({{{"id", "org-1"}, {"name", "Acme"}, {"role", role}}});
    // The account always takes row 1, so a new sign-in replaces the previous one. Writing the row
    // directly bypasses the hand-over and stores no token. The values are pasted into the SQL, so
    // a user id must not contain a single quote.
    insert("INSERT OR REPLACE INTO account (id, user_id, name, email, orgs_json) VALUES (1, '" + user_id +
           "', '" + user_id + "', '" + user_id + "@example.com', '" + memberships.dump() + "')");
  }
  // Acme made by its owner's first read, with an admin and a member beside the owner.
  void make_team() {
    sign_in_as("u-owner");
    // This read has a side effect the rest depends on: it creates org-1, to which the next two
    // rows belong. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(read("/api/pro/org")["orgs"].size(), 1u);
    add_member("u-admin", "admin");
    add_member("u-member", "member");
  }
  void add_member(const std::string& user_id, const std::string& role) {
    // Inserted directly and not invited, so the user id is known in advance and can be passed to
    // sign_in_as later.
    insert("INSERT INTO team_members (org_id, user_id, name, email, role, joined_at) VALUES ('org-1', '" +
           user_id + "', NULL, '" + user_id + "@example.com', '" + role + "', '2026-01-01T00:00:00.000Z')");
  }
  std::string answer(const RecordedRequest& request) {
    std::string token;
    for (const auto& [name, value] : request.headers)
      if (name == "Authorization" || name == "authorization") token = value;
    // Checked before any path, so a rejected token fails whichever question the server asks first.
    if (token == "Bearer gho_rejected")
      return LoopbackHttpServer::answer(401, R"({"message":"Bad credentials"})");
    if (request.target == "/user") return LoopbackHttpServer::answer(200, R"({"login":"ada"})");
    // GitHub's own id for acme-gh is 42; a binding request naming another id contradicts it.
    if (request.target == "/orgs/acme-gh")
      return LoopbackHttpServer::answer(200, R"({"login":"acme-gh","id":42})");
    if (request.target == "/user/memberships/orgs/acme-gh") {
      // Only "gho_admin" administers the organisation. Any other token that gets this far is an
      // active but ordinary member.
      std::string role = token == "Bearer gho_admin" ? "admin" : "member";
      return LoopbackHttpServer::answer(200, json{{"state", "active"}, {"role", role}}.dump());
    }
    return LoopbackHttpServer::answer(404, R"({"message":"Not Found"})");
  }

  LoopbackHttpServer github_{[this](const RecordedRequest& request) { return answer(request); }};
  // The sign-in service's profile of u-owner, whose role there is taken away when `demoted_`.
  std::atomic<bool> demoted_ = false;
  // Declared after `demoted_`, which its handler reads: members are destroyed in reverse order, so
  // the flag outlives the server. The flag is atomic because a test changes it while the server is
  // running.
  LoopbackHttpServer sign_in_service_{[this](const RecordedRequest& request) {
    bool owner_token = std::ranges::any_of(request.headers, [](const auto& header) {
      return (header.first == "Authorization" || header.first == "authorization") &&
             header.second == "Bearer tok-owner";
    });
    // Only "tok-owner" is recognised, so a test that wants this profile must first put that token
    // in the credentials table.
    if (request.target != "/api/auth/me" || !owner_token) return LoopbackHttpServer::answer(401, "{}");
    json orgs = json::array({{{"id", "org-1"}, {"name", "Acme"}, {"role", demoted_ ? "member" : "owner"}}});
    return LoopbackHttpServer::answer(
        200, json{{"id", "u-owner"}, {"name", "u-owner"}, {"email", "u-owner@example.com"}, {"orgs", orgs}}
                 .dump());
  }};
};

TEST_F(TeamTest, TheFirstReadMakesTheOrganisationWithTheAccountAsMemberAndRefusesStrangers) {
  // Signed out there is no organisation to show, and nothing to act on.
  EXPECT_EQ(read("/api/pro/org"), (json{{"orgs", json::array()}, {"signedIn", false}}));
  // Signed out gives 401; the same request from a signed-in stranger gives 403 at the end of this
  // test.
  EXPECT_EQ(send(http::verb::get, "/api/pro/org/audit-log").status, 401u);
  sign_in_as("u-owner");
  EXPECT_EQ(read("/api/pro/org")["signedIn"], true);
  // A second read after the one that created the organisation: it must find the same single
  // member, not add the owner again.
  json org = read("/api/pro/org")["orgs"][0];
  EXPECT_EQ(org["id"], "org-1");
  EXPECT_EQ(org["name"], "Acme");
  EXPECT_EQ(org["members"], json::parse(R"([{"user_id":"u-owner","name":"u-owner",
      "email":"u-owner@example.com","role":"owner"}])"));
  EXPECT_EQ(
      org["settings"],
      (json{{"require_verification", false}, {"require_secret_scan", false}, {"allow_auto_approve", false}}));
  // A number here, while the settings above are booleans. The JSON comparison tells 0 from false,
  // so changing the type would break this check.
  EXPECT_EQ(org["sso_required"], 0);
  EXPECT_TRUE(org["github_org_login"].is_null());

  // Someone the sign-in service lists in Acme later is no member of it until invited.
  sign_in_as("u-stranger");
  // sign_in_as lists the stranger in org-1 as well, so the refusal rests on the team's own member
  // list and not on the sign-in service's.
  EXPECT_EQ(read("/api/pro/org")["orgs"], json::array());
  EXPECT_EQ(send(http::verb::get, "/api/pro/org/audit-log").status, 403u);
}

// The owner loses the role at the sign-in service: the very next requests have a member's rights.
TEST_F(TeamTest, ARoleTakenAwayByTheSignInServiceEndsAtOnce) {
  make_team();
  // Gives the server a token with which it can ask the sign-in service about the owner's current
  // role; sign_in_as alone leaves it none.
  insert(
      "INSERT INTO credentials (name, secret, stored_at) VALUES ('account', 'tok-owner', datetime('now'))");
  // Proves that the owner's rights work before the change, so the refusals below can only come
  // from the lost role.
  EXPECT_EQ(send(http::verb::post, "/api/pro/org/invite", {{"email", "first@example.com"}, {"role", "admin"}})
                .status,
            201u);
  // Only the service's answer changes. The local account row still says owner, so a server relying
  // on that row would let the next requests through.
  demoted_ = true;
  struct Case {
    http::verb method;
    std::string target;
    json body;
  };
  // Each request is valid in itself: the address is new and u-member exists, so 403 cannot be
  // confused with a conflict or a missing target.
  const Case refused[] = {
      {http::verb::post, "/api/pro/org/invite", {{"email", "second@example.com"}, {"role", "admin"}}},
      {http::verb::patch, "/api/pro/org/settings", {{"require_secret_scan", false}}},
      {http::verb::patch, "/api/orgs/org-1/sso", {{"sso_required", false}}},
      {http::verb::delete_, "/api/pro/org/members/u-member", json::object()},
  };
  for (const Case& request : refused)
    EXPECT_EQ(send(request.method, request.target, request.body).status, 403u) << request.target;
  json members = read("/api/pro/org")["orgs"][0]["members"];
  auto owner =
      std::ranges::find_if(members, [](const json& member) { return member["user_id"] == "u-owner"; });
  ASSERT_NE(owner, members.end());
  // The lower role also shows in the member list, so the demotion is not just a check made per
  // request.
  EXPECT_EQ((*owner)["role"], "member");
}

TEST_F(TeamTest, RightsByRole) {
  make_team();
  // The memory belongs to u-author, who is not among the actors in the loop. Whoever may edit it
  // there does so by managing the team, not by having written it.
  insert(
      "INSERT INTO team_memories (id, org_id, org_project_id, memory_type, content, review_state, visible_to,"
      " created_by_user_id, created_at) VALUES ('mem-1', 'org-1', 'p-1', 'convention', 'Use tabs', 'user',"
      " 'project', 'u-author', '2026-01-01T00:00:00.000Z')");
  add_member("u-author", "member");
  struct Case {
    std::string actor;
    bool manages;
  };
  int target = 0;
  for (const Case& c :
       {Case{"u-owner", true}, Case{"u-admin", true}, Case{"u-member", false}, Case{"u-outsider", false}}) {
    SCOPED_TRACE(c.actor);
    sign_in_as(c.actor);
    const unsigned allowed = c.manages ? 200u : 403u;
    std::string address = "new-" + std::to_string(++target) + "@example.com";
    HttpAnswer invited =
        send(http::verb::post, "/api/pro/org/invite", {{"email", address}, {"role", "member"}});
    EXPECT_EQ(invited.status, c.manages ? 201u : 403u) << invited.body;
    if (!c.manages) {
      EXPECT_FALSE(invited.json().value("message", "").empty());
    }
    std::string removable = "u-target-" + std::to_string(target);
    add_member(removable, "member");
    EXPECT_EQ(send(http::verb::delete_, "/api/pro/org/members/" + removable).status, allowed);
    EXPECT_EQ(send(http::verb::patch, "/api/pro/org/settings", {{"require_verification", true}}).status,
              allowed);
    // Switching the requirement off is used because it needs no bound GitHub organisation;
    // switching it on without one is a 409, even for an owner.
    EXPECT_EQ(send(http::verb::patch, "/api/orgs/org-1/sso", {{"sso_required", false}}).status, allowed);
    EXPECT_EQ(send(http::verb::patch, "/api/pro/org/memory/mem-1",
                   {{"org_id", "org-1"}, {"content", "Use tabs"}, {"description", nullptr}})
                  .status,
              allowed);
  }
  // The author may change their own memory; a member may not change another's.
  sign_in_as("u-author");
  EXPECT_EQ(
      send(http::verb::patch, "/api/pro/org/memory/mem-1", {{"org_id", "org-1"}, {"content", "Use spaces"}})
          .status,
      200u);
  // Deleting comes last, since every earlier step needs mem-1 to exist.
  EXPECT_EQ(send(http::verb::delete_, "/api/pro/org/memory/mem-1", {{"org_id", "org-1"}}).status, 200u);
}

TEST_F(TeamTest, InvitationsGrantNoOwnerAndTheOwnerStays) {
  make_team();
  // An admin acts here and not the owner, so the refusals below are limits on the request itself
  // and not missing rights.
  sign_in_as("u-admin");
  for (const json& body :
       {json{{"email", "x@example.com"}, {"role", "owner"}}, json{{"email", "not an address"}}})
    EXPECT_EQ(send(http::verb::post, "/api/pro/org/invite", body).status, 400u) << body;
  HttpAnswer again = send(http::verb::post, "/api/pro/org/invite", {{"email", " U-Member@Example.com "}});
  EXPECT_EQ(again.status, 409u);
  HttpAnswer owner = send(http::verb::delete_, "/api/pro/org/members/u-owner");
  EXPECT_EQ(owner.status, 409u);
  EXPECT_EQ(owner.json()["message"], "The owner cannot be removed.");

  EXPECT_EQ(send(http::verb::post, "/api/pro/org/invite", {{"email", " ben@example.com "}, {"role", "admin"}})
                .status,
            201u);
  json members = read("/api/pro/org")["orgs"][0]["members"];
  // A new member is listed last. The address is stored without its surrounding spaces, the name
  // stays null, and a user id is present although the request gave none.
  const json& invited = members.back();
  EXPECT_EQ(invited["email"], "ben@example.com");
  EXPECT_EQ(invited["role"], "admin");
  EXPECT_TRUE(invited["name"].is_null());
  EXPECT_FALSE(invited["user_id"].get<std::string>().empty());
}

TEST_F(TeamTest, SingleSignOnBindsOnlyAGitHubOrganisationTheUserAdministers) {
  make_team();
  const json acme = {{"github_org_id", 42}, {"github_org_login", "acme-gh"}};
  HttpAnswer no_token = send(http::verb::post, "/api/orgs/org-1/github", acme);
  EXPECT_EQ(no_token.status, 409u);
  EXPECT_EQ(no_token.json()["message"], "Connect GitHub first.");
  // Requiring single sign-on before a GitHub organisation is bound would leave nothing to sign on
  // with, so it is a conflict.
  EXPECT_EQ(send(http::verb::patch, "/api/orgs/org-1/sso", {{"sso_required", true}}).status, 409u);

  struct Case {
    std::string token;
    json body;
    unsigned status;
  };
  // The first case sends id 41 where GitHub says 42, and the second names an organisation GitHub
  // answers with 404; both are 422. The login "../user" is refused as malformed with 400, since
  // inside a request path it could lead to another resource. The last two have correct details but
  // a token that is not an admin's or is rejected, giving 403.
  for (const Case& c : {
           Case{"gho_admin", {{"github_org_id", 41}, {"github_org_login", "acme-gh"}}, 422u},
           Case{"gho_admin", {{"github_org_id", 42}, {"github_org_login", "nobody-gh"}}, 422u},
           Case{"gho_admin", {{"github_org_id", 42}, {"github_org_login", "../user"}}, 400u},
           Case{"gho_member", acme, 403u},
           Case{"gho_rejected", acme, 403u},
       }) {
    SCOPED_TRACE(c.token + " " + c.body.dump());
    // Each round overwrites the stored GitHub token, so the binding request is judged with this
    // case's token.
    ASSERT_EQ(send(http::verb::post, "/api/github/credentials", {{"token", c.token}}).status, 200u);
    HttpAnswer refused = send(http::verb::post, "/api/orgs/org-1/github", c.body);
    EXPECT_EQ(refused.status, c.status) << refused.body;
    EXPECT_FALSE(refused.json().value("message", "").empty());
    // Checked after every case, so a refusal that had already saved the binding is caught in the
    // round that caused it.
    EXPECT_TRUE(read("/api/pro/org")["orgs"][0]["github_org_login"].is_null());
  }

  // The last case left a rejected token behind, so the admin's has to be stored again before the
  // binding can succeed.
  ASSERT_EQ(send(http::verb::post, "/api/github/credentials", {{"token", "gho_admin"}}).status, 200u);
  ASSERT_EQ(send(http::verb::post, "/api/orgs/org-1/github", acme).status, 200u);
  EXPECT_EQ(send(http::verb::patch, "/api/orgs/org-1/sso", {{"sso_required", true}}).status, 200u);
  json org = read("/api/pro/org")["orgs"][0];
  EXPECT_EQ(org["github_org_login"], "acme-gh");
  EXPECT_EQ(org["github_org_id"], 42);
  EXPECT_EQ(org["sso_required"], 1);

  EXPECT_EQ(send(http::verb::delete_, "/api/orgs/org-1/github").status, 200u);
  org = read("/api/pro/org")["orgs"][0];
  EXPECT_TRUE(org["github_org_login"].is_null());
  // Removing the binding also clears the requirement; otherwise members would be held to a sign-on
  // that no longer exists.
  EXPECT_EQ(org["sso_required"], 0);
  // An organisation of which the caller is no member is refused, whatever they manage elsewhere.
  EXPECT_EQ(send(http::verb::post, "/api/orgs/org-2/github", acme).status, 403u);
}

TEST_F(TeamTest, TheAuditLogFiltersByActorPrefixAndActionAndKeepsItsLimits) {
  make_team();
  // The times rise by one second each, which fixes the newest-first order expected below. The
  // third user id contains "abcdef" but does not begin with it, which separates a prefix match
  // from a search anywhere in the text.
  for (const auto& [when, user, action] :
       {std::tuple{"2026-01-01T00:00:01.000Z", "abcdef1234", "member.invited"},
        std::tuple{"2026-01-01T00:00:02.000Z", "abcxyz", "memory.created"},
        std::tuple{"2026-01-01T00:00:03.000Z", "zzabcdef", "memory.deleted"}})
    insert(std::string(
               "INSERT INTO team_audit_log (org_id, created_at, actor_type, user_id, action, resource_type)"
               " VALUES ('org-1', '") +
           when + "', 'user', '" + user + "', '" + action + "', 'member')");
  const auto actions = [&](std::string_view query) {
    json page = read("/api/pro/org/audit-log?" + std::string(query));
    std::vector<std::string> listed;
    for (const json& entry : page["entries"]) listed.push_back(entry["action"]);
    return std::pair{listed, page["total"].get<int>()};
  };
  using Listed = std::pair<std::vector<std::string>, int>;
  EXPECT_EQ(actions("user_id=abcdef"), (Listed{{"member.invited"}, 1}));
  EXPECT_EQ(actions("user_id=abc"), (Listed{{"memory.created", "member.invited"}, 2}));
  EXPECT_EQ(actions("action=memory"), (Listed{{"memory.deleted", "memory.created"}, 2}));
  // The limit shortens the list but not the total: one entry is returned while both matches are
  // counted.
  EXPECT_EQ(actions("action=memory&limit=1"), (Listed{{"memory.deleted"}, 2}));
  // %25 decodes to a percent sign, the SQL LIKE wildcard. It must be taken literally, as no user
  // id begins with it; as a wildcard it would match every actor.
  EXPECT_EQ(actions("user_id=%25"), (Listed{{}, 0}));
  // 0 and 201 lie just outside the allowed range and "ten" is no number. They are refused and not
  // silently adjusted.
  for (std::string_view limit : {"0", "201", "ten"})
    EXPECT_EQ(get("/api/pro/org/audit-log?limit=" + std::string(limit), bearer()).status, 400u) << limit;

  HttpAnswer exported = get("/api/pro/org/audit-log/export?format=csv", bearer());
  ASSERT_EQ(exported.status, 200u);
  EXPECT_TRUE(exported.header("content-type").starts_with("text/csv"));
  EXPECT_EQ(exported.header("content-disposition"), "attachment; filename=\"audit-log.csv\"");
  EXPECT_TRUE(
      exported.body.starts_with("id,created_at,actor_type,user_id,action,resource_type,resource_id\r\n"));
  EXPECT_NE(exported.body.find("\"memory.deleted\""), std::string::npos);
}

TEST(AuditLogCsv, QuotesEveryCellAndDisarmsFormulas) {
  // Spreadsheets may run a cell that begins with =, +, -, @, a tab or a carriage return as a
  // formula, so these entries cover each of those. "a,b\r\nc" starts harmlessly but holds a comma
  // and a line break.
  std::vector<OrgAuditEntry> entries = {
      {7, "2026-01-01T00:00:00.000Z", "user", "=HYPERLINK(\"x\")", "+1", "-2", "@SUM(A1)"},
      {8, "2026-01-01T00:00:00.000Z", "system", std::nullopt, "\tx", "\ry", "a,b\r\nc"},
  };
  // A risky cell gets a leading apostrophe, then its quotes are doubled and the whole is quoted:
  // =HYPERLINK("x") becomes "'=HYPERLINK(""x"")". The missing user id becomes an empty quoted
  // cell, and the line break inside the last cell stays as it is, protected by its quotes.
  EXPECT_EQ(audit_log_csv(entries),
            "id,created_at,actor_type,user_id,action,resource_type,resource_id\r\n"
            "\"7\",\"2026-01-01T00:00:00.000Z\",\"user\",\"'=HYPERLINK(\"\"x\"\")\",\"'+1\",\"'-2\",\"'@SUM("
            "A1)\"\r\n"
            "\"8\",\"2026-01-01T00:00:00.000Z\",\"system\",\"\",\"'\tx\",\"'\ry\",\"a,b\r\nc\"\r\n");
}

TEST_F(TeamTest, MemoriesAreSharedPerProjectWithTheirChecks) {
  make_team();
  // An ordinary member is enough to share a memory; no managing role is needed.
  sign_in_as("u-member");
  HttpAnswer created = send(http::verb::post, "/api/pro/org/memory",
                            {{"org_id", "org-1"},
                             {"org_project_id", "p-1"},
                             {"memory_type", "pattern"},
                             {"content", "  Prefer small commits  "},
                             {"visible_to", "project"}});
  ASSERT_EQ(created.status, 201u) << created.body;
  json memory = created.json()["memory"];
  EXPECT_EQ(memory["content"], "Prefer small commits");
  EXPECT_EQ(memory["review_state"], "user");
  EXPECT_EQ(memory["created_by_user_id"], "u-member");
  EXPECT_TRUE(memory["description"].is_null());
  EXPECT_EQ(read("/api/pro/org/memory?org_id=org-1&org_project_id=p-1")["memories"].size(), 1u);
  EXPECT_EQ(read("/api/pro/org/memory?org_id=org-1&org_project_id=p-2")["memories"], json::array());

  // A body that passes every check. Each case below spoils one field of it, so a 400 can be traced
  // to that field.
  const json base = {
      {"org_id", "org-1"}, {"org_project_id", "p-1"}, {"memory_type", "pattern"}, {"content", "x"}};
  // Blank content counts as empty once trimmed, and 201 characters is one more than the 200
  // accepted further down.
  for (const auto& [field, value] : {std::pair<std::string, json>{"content", "   "},
                                     {"content", std::string(201, 'a')},
                                     {"memory_type", "rumour"},
                                     {"description", std::string(501, 'd')},
                                     {"visible_to", "everyone"}}) {
    json body = base;
    body[field] = value;
    EXPECT_EQ(send(http::verb::post, "/api/pro/org/memory", body).status, 400u) << field;
  }
  // 200 characters count as characters, not bytes.
  json umlauts = base;
  std::string content;
  // Each "ü" takes two bytes in UTF-8, so the text is 200 characters but 400 bytes; a limit
  // counted in bytes would refuse it.
  for (int i = 0; i < 200; ++i) content += "ü";
  umlauts["content"] = content;
  EXPECT_EQ(send(http::verb::post, "/api/pro/org/memory", umlauts).status, 201u);

  HttpAnswer edited = send(http::verb::patch, "/api/pro/org/memory/" + memory["id"].get<std::string>(),
                           {{"org_id", "org-1"}, {"content", "Prefer tiny commits"}, {"description", "why"}});
  ASSERT_EQ(edited.status, 200u);
  EXPECT_EQ(edited.json()["memory"]["description"], "why");
  json actions = read("/api/pro/org/audit-log?action=memory")["entries"];
  // The newest entry comes first, so the edit is listed ahead of the creations before it, under
  // the name of the member who made it.
  EXPECT_EQ(actions[0]["action"], "memory.updated");
  EXPECT_EQ(actions[0]["user_id"], "u-member");
  // Reading is restricted too: the caller is no member of org-9, so the answer is 403 and not an
  // empty list.
  EXPECT_EQ(send(http::verb::get, "/api/pro/org/memory?org_id=org-9&org_project_id=p-1").status, 403u);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
