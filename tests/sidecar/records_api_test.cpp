// The server's records about itself and its agents: adapters, profiles, the pool, workspaces,
// remote hosts, custom agents and the account, each in the shape the front end reads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sidecar/agents/adapter_detection.h"
#include "sidecar/store/database.h"
#include "sidecar/store/migrations.h"
#include "sidecar/store/report_repository.h"
#include "sidecar/store/schema.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

// Checks how stored and detected records come out, at three levels. Adapter detection is called
// directly on a made-up search path of small scripts, which this helper writes with or without the
// right to execute. The API tests start a server, bring in records by request or by plain SQL, and
// compare the JSON answers, often as whole bodies so that an extra or missing field fails too. The
// report repository is tested on its own database, because its limits can be set small there.
void write_executable(const fs::path& file, bool executable) {
  write_file(file, "#!/bin/sh\n");
  ::chmod(file.c_str(), executable ? 0755 : 0644);
}

TEST(AdapterDetection, FindsTheFirstExecutableOfEachToolOnThePath) {
  TemporaryFolder folder;
  fs::path first = folder.path() / "first";
  fs::path second = folder.path() / "second";
  write_executable(first / "codex", false);  // not executable: skipped
  write_executable(second / "codex", true);
  write_executable(first / "claude", true);
  write_executable(second / "claude", true);
  fs::create_directories(first / "gemini");  // a folder of that name is no tool

  // An empty entry and a relative one sit between the two folders and must not stop the search.
  // Codex is passed over in the first folder and found in the second; claude is in both, and the
  // first wins.
  std::string path = first.string() + "::relative/bin:" + second.string();
  std::vector<DetectedAdapter> found = detect_adapters(path);
  // The list has one entry per known tool, found or not, in a fixed order; a tool that is not
  // found has no path. An empty search path therefore still gives three.
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found[0].name, "claude");
  EXPECT_EQ(found[0].path, (first / "claude").string());
  EXPECT_EQ(found[1].name, "codex");
  EXPECT_EQ(found[1].path, (second / "codex").string());
  EXPECT_EQ(found[2].name, "gemini");
  EXPECT_EQ(found[2].path, std::nullopt);
  EXPECT_EQ(detect_adapters("").size(), 3u);
}

class RecordsApiTest : public ServerTest {
 protected:
  // Fetches with the bearer token and checks status and content type before parsing, so the tests
  // below need only look at the content.
  json read(std::string_view target) {
    HttpAnswer answer = get(target, bearer());
    EXPECT_EQ(answer.status, 200) << target << ": " << answer.body;
    EXPECT_EQ(answer.header("content-type"), "application/json") << target;
    return answer.json();
  }
};

TEST_F(RecordsApiTest, AdaptersAreReportedWithHealthPathsAndUsage) {
  start();
  json health = read("/api/adapters/health");
  ASSERT_EQ(health["adapters"].size(), 3u);
  json paths = read("/api/adapters/paths")["paths"];
  for (const json& adapter : health["adapters"]) {
    std::string name = adapter["name"];
    SCOPED_TRACE(name);
    ASSERT_TRUE(adapter["available"].is_boolean());
    // Which tools exist depends on the machine running the test, so both outcomes are accepted,
    // but health and paths must agree on each tool.
    if (adapter["available"]) {
      EXPECT_EQ(adapter["source"], "path");
      EXPECT_TRUE(paths[name].is_string());
    } else {
      EXPECT_EQ(adapter["error"], name + " was not found on PATH");
      // The key must be absent, not null. Asking with paths[name] would not do, since that adds a
      // missing key to a json object that is not const.
      EXPECT_FALSE(paths.contains(name));
    }
  }
  EXPECT_EQ(read("/api/adapters/health?force=1")["adapters"].size(), 3u);

  std::string goal = send_json(port(), http::verb::post, "/api/goals", {{"title", "Ship it"}}).json()["id"];
  json first = send_json(port(), http::verb::post, "/api/tasks",
                         {{"goalId", goal}, {"title", "One"}, {"assignedAdapter", "codex"}})
                   .json();
  // This task has no adapter and never runs, so it must not show up in the usage below.
  send_json(port(), http::verb::post, "/api/tasks", {{"goalId", goal}, {"title", "Never started"}});
  send_json(port(), http::verb::patch, "/api/tasks/" + first["id"].get<std::string>(),
            {{"status", "running"}});
  // Setting the task to running by hand is enough to count as one run for codex. The extra pair of
  // braces makes a list with one object, so adapters without runs must be left out.
  EXPECT_EQ(read("/api/adapters/usage"),
            (json{{"adapters",
                   {{{"adapter", "codex"}, {"totalTokens", 0}, {"runs", 1}, {"rateLimited", false}}}}}));
}

TEST_F(RecordsApiTest, TheBuiltInDefaultProfileUsesClaudeForEveryStage) {
  start();
  json profiles = read("/api/profiles")["data"];
  ASSERT_EQ(profiles.size(), 1u);
  const json& profile = profiles[0];
  EXPECT_EQ(profile["id"], "profile-default");
  EXPECT_EQ(profile["name"], "Default");
  // The flag is the number 1 here; json does not treat 1 and true as equal.
  EXPECT_EQ(profile["is_default"], 1);
  // Each stage name gives two keys: "spec" is read as "spec_agent" and "spec_model".
  for (const char* stage :
       {"spec", "spec_reviewer", "test_spec", "security_spec", "implement", "frontend", "verify"}) {
    SCOPED_TRACE(stage);
    EXPECT_EQ(profile[std::string(stage) + "_agent"], "claude");
    // Checked apart from the null below, because the key has to be there even when no model is
    // chosen.
    EXPECT_TRUE(profile.contains(std::string(stage) + "_model"));
    EXPECT_TRUE(profile[std::string(stage) + "_model"].is_null());
  }
}

TEST_F(RecordsApiTest, ThePoolCountsTheRunnersRunsOnly) {
  start();
  // The limit of 5 is answered under two spellings, maxConcurrent and max_concurrent, and both
  // must stay.
  EXPECT_EQ(read("/api/pool/status"), (json{{"active", 0},
                                            {"queued", 0},
                                            {"maxConcurrent", 5},
                                            {"adapterLimits", json::object()},
                                            {"activeTasks", json::array()},
                                            {"max_concurrent", 5},
                                            {"max_per_goal", 3}}));
  std::string task =
      send_json(port(), http::verb::post, "/api/tasks", {{"title", "Work"}, {"assignedAdapter", "gemini"}})
          .json()["id"];
  // A task marked running by hand has no agent process, so it takes no slot of the pool.
  send_json(port(), http::verb::patch, "/api/tasks/" + task, {{"status", "running"}});
  // The same change to running that counts as a run in the adapter usage must leave the pool
  // empty.
  json pool = read("/api/pool/status");
  EXPECT_EQ(pool["active"], 0);
  EXPECT_EQ(pool["activeTasks"], json::array());
}

TEST_F(RecordsApiTest, StoredWorkspacesHostsAgentsAndAccountAreAnsweredInTheirShape) {
  start();
  // The empty shapes are read before anything is inserted: lists are empty rather than null, and a
  // missing account means not authenticated.
  EXPECT_EQ(read("/api/sandboxes"), (json{{"data", json::array()}}));
  EXPECT_EQ(read("/api/remote-hosts"), (json{{"data", json::array()}}));
  EXPECT_EQ(read("/api/agents/custom"), (json{{"data", json::array()}}));
  EXPECT_EQ(read("/api/pro/status"), (json{{"authenticated", false}, {"orgs", json::array()}}));

  // The rows go straight into the tables and leave out many columns on purpose, so the answers
  // below also show the defaults. The older workspace is inserted first, so newest first cannot
  // come from the order of insertion.
  insert(
      "INSERT INTO sandboxes (id, label, status, files_changed, created_at) VALUES"
      " ('sb-old', 'Old', 'applied', 1, '2025-01-01T00:00:00.000Z'),"
      " ('sb-new', 'New', 'reviewing', 4, '2025-02-01T00:00:00.000Z');"
      "INSERT INTO remote_hosts (id, label, host, user, available_adapters_json, created_at) VALUES"
      " ('host-1', 'Build box', 'build.lan', 'ada', '[\"claude\"]', '2025-01-01T00:00:00.000Z');"
      "INSERT INTO custom_agents (id, display_name, command, args_template_json, capabilities_json, "
      "created_at)"
      " VALUES ('aider', 'Aider', 'wsl:Ubuntu:/usr/bin/aider', '[\"--yes\"]', '{\"streaming\": true}',"
      " '2025-01-01T00:00:00.000Z');"
      "INSERT INTO account (id, name, github_login, team_org_id, orgs_json) VALUES"
      " (1, 'Ada Lovelace', 'ada', 'org-7', '[{\"id\": \"org-7\", \"name\": \"Analytical\", \"role\": "
      "\"owner\"}]');");

  json sandboxes = read("/api/sandboxes")["data"];
  ASSERT_EQ(sandboxes.size(), 2u);
  EXPECT_EQ(sandboxes[0]["id"], "sb-new");  // newest first
  EXPECT_EQ(sandboxes[0]["files_changed"], 4);
  // The insert names no lines_added, so the 0 is a default.
  EXPECT_EQ(sandboxes[0]["lines_added"], 0);

  // Discarding ends a workspace's active life; an applied one stays applied.
  HttpAnswer discarded =
      send_request(port(), boost::beast::http::verb::post, "/api/sandboxes/sb-new/discard", bearer());
  EXPECT_EQ(discarded.status, 200u) << discarded.body;
  // Reads the list again to see that the change was stored; sb-new is still first, as discarding
  // does not alter the order.
  EXPECT_EQ(read("/api/sandboxes")["data"][0]["status"], "discarded");
  // A workspace that exists but is already applied conflicts with the request, 409, while an
  // unknown id gets 404.
  EXPECT_EQ(
      send_request(port(), boost::beast::http::verb::post, "/api/sandboxes/sb-old/discard", bearer()).status,
      409u);
  EXPECT_EQ(
      send_request(port(), boost::beast::http::verb::post, "/api/sandboxes/sb-gone/discard", bearer()).status,
      404u);

  json hosts = read("/api/remote-hosts")["data"];
  ASSERT_EQ(hosts.size(), 1u);
  // Port 22, the status "unknown" and the unverified key were not inserted; they are what a host
  // starts with.
  EXPECT_EQ(hosts[0]["port"], 22);
  EXPECT_EQ(hosts[0]["status"], "unknown");
  EXPECT_EQ(hosts[0]["host_key_verified"], false);
  // This field stays a string of JSON text, unlike the agent's arguments below, which are answered
  // as a real list.
  EXPECT_EQ(hosts[0]["available_adapters_json"], "[\"claude\"]");
  EXPECT_TRUE(hosts[0]["identity_file"].is_null());

  // The stored capabilities name only streaming, so the other three must be filled in as false.
  // The text output format and the enabled flag are defaults as well, and the stored columns come
  // back under camel-case names.
  EXPECT_EQ(read("/api/agents/custom")["data"],
            (json{{{"id", "aider"},
                   {"displayName", "Aider"},
                   {"command", "wsl:Ubuntu:/usr/bin/aider"},
                   {"argsTemplate", {"--yes"}},
                   {"outputFormat", "text"},
                   {"contextFile", nullptr},
                   {"healthCheckArgs", nullptr},
                   {"capabilities",
                    {{"streaming", true}, {"resume", false}, {"fileEditing", false}, {"webSearch", false}}},
                   {"enabled", true}}}));

  json account = read("/api/pro/status");
  EXPECT_EQ(account["authenticated"], true);
  EXPECT_EQ(account["name"], "Ada Lovelace");
  EXPECT_EQ(account["team_org_id"], "org-7");
  // The organisations are stored as one JSON text and must come back parsed, or the role could not
  // be reached by index and key.
  EXPECT_EQ(account["orgs"][0]["role"], "owner");
}

TEST_F(RecordsApiTest, PageReportsAreKeptAndAnsweredWithoutABody) {
  start();
  struct Case {
    const char* target;
    json body;
    unsigned status;
  };
  // An event needs its name but not its detail. An error must be a string: an empty one is
  // accepted, the number 42 is refused.
  const Case cases[] = {
      {"/api/telemetry/track", {{"event", "view_change"}, {"detail", "dashboard"}}, 204},
      {"/api/telemetry/track", {{"event", "view_change"}}, 204},
      {"/api/telemetry/track", {{"detail", "dashboard"}}, 400},
      {"/api/log-debug", {{"error", "boom"}, {"stack", "at View"}, {"component", "in Dashboard"}}, 204},
      {"/api/log-debug", {{"error", ""}}, 204},
      {"/api/log-debug", {{"error", 42}}, 400},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.body.dump());
    HttpAnswer answer = send_json(port(), http::verb::post, test.target, test.body);
    EXPECT_EQ(answer.status, test.status) << answer.body;
    // A 204 answer has no content, so it must not announce a content type either.
    if (test.status == 204) {
      EXPECT_TRUE(answer.body.empty());
      EXPECT_FALSE(answer.has_header("content-type"));
    }
  }
}

TEST(ReportRepository, KeepsOnlyTheNewestReportsUpToItsLimits) {
  TemporaryFolder folder;
  auto database = Database::open(folder.path() / "store.db");
  ASSERT_TRUE(database) << database.error();
  // The tables must exist before the repository writes to them, so the migrations come first.
  ASSERT_TRUE(apply_migrations(**database, schema_migrations()));
  // Two different limits show that each table is trimmed by its own: of five entries each, events
  // 3 to 5 and errors 4 and 5 remain.
  ReportRepository reports(**database, {.telemetry_events = 3, .debug_reports = 2});
  for (int index = 1; index <= 5; ++index) {
    auto added = reports.add_telemetry_event("event " + std::to_string(index), "null");
    ASSERT_TRUE(added) << added.error();
    ASSERT_TRUE(reports.add_debug_report({"error " + std::to_string(index), std::nullopt, "in View"}));
  }
  // Collects the first column of each row. A statement that cannot be prepared or a step that
  // fails just ends the list, which then differs from the expected one.
  auto kept = [&](std::string_view sql) {
    return (*database)->with_connection([&](Connection& connection) {
      std::vector<std::string> values;
      auto statement = connection.prepare(sql);
      while (statement && statement->step().value_or(false)) values.push_back(statement->text(0));
      return values;
    });
  };
  EXPECT_EQ(kept("SELECT event FROM telemetry_events ORDER BY id"),
            (std::vector<std::string>{"event 3", "event 4", "event 5"}));
  // Joining text with a null gives null in SQL, so the missing stack is replaced by "none" to keep
  // the row readable.
  EXPECT_EQ(kept("SELECT error || '|' || coalesce(stack, 'none') || '|' || component FROM debug_reports "
                 "ORDER BY id"),
            (std::vector<std::string>{"error 4|none|in View", "error 5|none|in View"}));
}

}  // namespace
}  // namespace kestrune::sidecar::testing
