// /api/security and the project rules endpoints: findings read from every kept scan with their
// secrets only redacted, the gate they add up to, acknowledgements, and the rules file in the
// project's folder with its checks and refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sidecar/review/diff_checks.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

// Drives a running test server over HTTP and compares its answers with rows put straight into its
// database and with files in a temporary project folder. The fixture makes a project and one goal,
// and scan() hangs tasks and stored reports on that goal, so SetUp has to finish before any scan
// is added. Reports come from the real diff checks, so the findings read back are what those
// checks produce. The later tests leave the findings for the rules file, the merge blocks and the
// trust scores, with the same project id in their paths and rows.
const std::string github_token = "ghp_" + std::string(32, 'A') + "WXYZ";
// The last four characters differ from the filler so a masked value can be recognised: this key is
// expected back as AKIA****QRST, its first four and last four characters around the stars.
const std::string aws_key = "AKIA" + std::string(12, 'B') + "QRST";

// Makes an SQL text literal by doubling each single quote inside it, so it's becomes 'it''s'.
// Reports and titles are pasted into the statements as text, and a lone quote would end the
// literal early.
std::string quoted(std::string text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// A scan of a change that adds the lines.
std::string report_of(const std::vector<std::string>& added) {
  // A minimal patch of one file; each given line follows with a plus sign and so counts as added,
  // which is what the checks look at here.
  std::string patch = "--- a/src/app.ts\n+++ b/src/app.ts\n@@ -0,0 +1 @@\n";
  for (const std::string& line : added) patch += "+" + line + "\n";
  return verify_report(RunDiff{{{"src/app.ts", "modified", 1, 0}}, patch}).dump();
}

// The fixture for the tests below. Each test gets its own instance, so the server, the folder and
// project_ are not shared between tests, and rows added by one are not seen by another.
class SecurityApiTest : public JsonApiTest {
 protected:
  void SetUp() override {
    start();
    // The folder is made before the project is registered with its path, and the rules tests later
    // write inside it.
    fs::create_directories(project_folder());
    project_ =
        send(http::verb::post, "/api/projects", {{"name", "shop"}, {"directory", project_folder().string()}})
            .json()["id"];
    // Written straight to the database because the tasks below need a goal of this project. It
    // needs the id the server has just answered with, so it cannot come before the request above.
    insert(
        "INSERT INTO goals (id, project_id, title, description, status, pipeline_profile_id, target_branch,"
        " optimization_strategy, auto_model, created_at, updated_at) VALUES ('goal-1', " +
        quoted(project_) + ", 'g', 'g', 'running', 'profile-default', 'main', 'auto', 0, 't', 't');");
  }
  // Stores one scan, making its task on first use. A second scan of the same task leaves the task
  // row as it is and adds just a result, which is how a task gets a history. The task waits for
  // review and belongs to claude, and the approval test depends on both.
  void scan(const std::string& id, const std::string& task, const std::string& report,
            const std::string& at) {
    insert(
        "INSERT OR IGNORE INTO tasks (id, goal_id, title, description, status, pipeline_role, "
        "assigned_adapter,"
        " hitl_tier, created_at, updated_at) VALUES (" +
        quoted(task) + ", 'goal-1', " + quoted("Task " + task) +
        ", 'd', 'awaiting_review', 'implement', 'claude', 'notify', 't', 't');"
        "INSERT INTO verify_results (id, task_id, report_json, run_at) VALUES (" +
        quoted(id) + ", " + quoted(task) + ", " + quoted(report) + ", " + quoted(at) + ");");
  }
  // Asks the server again on each call, so a test sees the effect of an acknowledgement made since
  // the last one.
  json findings() { return read("/api/security/findings?projectId=" + project_)["findings"]; }
  json summary() { return read("/api/security/summary?projectId=" + project_); }
  // A finding is named by its scan and its hash together, both taken from the listed finding. The
  // answer is returned unchecked, so callers can test refusals too.
  HttpAnswer acknowledge(const json& finding, std::string reason = "Dismissed from Security view") {
    return send(http::verb::post, "/api/security/acknowledge",
                {{"verifyResultId", finding["verifyResultId"]},
                 {"findingHash", finding["hash"]},
                 {"reason", reason}});
  }
  fs::path project_folder() const { return folder_.path() / "shop"; }
  std::string rules_path() const { return "/api/projects/" + project_ + "/rules"; }

  std::string project_;
};

// One task is scanned twice: the old scan holds one secret, the new one holds two others. Findings
// and history must cover both scans, while the summary counts the latest alone.
TEST_F(SecurityApiTest, FindingsComeFromEveryScanWithTheirSecretsRedactedAndTheirPrefixKept) {
  scan("verify-old", "task-1", report_of({"const key = \"" + aws_key + "\";"}), "2025-06-01T00:00:00.000Z");
  scan("verify-new", "task-1",
       report_of({"const token = \"" + github_token + "\";", "password = \"hunter22\""}),
       "2025-06-02T00:00:00.000Z");
  HttpAnswer listed = get("/api/security/findings?projectId=" + project_, bearer());
  HttpAnswer history = get("/api/security/history?projectId=" + project_, bearer());
  // The whole body is searched, not chosen fields, so a secret that leaks through a description or
  // a reason fails as well. The first four characters are cut off before the search because the
  // masked form shows them on purpose.
  for (const HttpAnswer* answer : {&listed, &history}) {
    EXPECT_EQ(answer->body.find(github_token.substr(4)), std::string::npos);
    EXPECT_EQ(answer->body.find(aws_key.substr(4)), std::string::npos);
    EXPECT_EQ(answer->body.find("hunter22"), std::string::npos);
  }
  json found = listed.json()["findings"];
  // Two findings from verify-new come first and one from verify-old last, so positions 0 and 1 are
  // the token and the password and position 2 is the AWS key.
  ASSERT_EQ(found.size(), 3u) << found.dump();
  // Newest scan first, in the scan's own order.
  EXPECT_EQ(found[0]["verifyResultId"], "verify-new");
  EXPECT_EQ(found[0]["severity"], "critical");
  EXPECT_EQ(found[0]["match"], "ghp_****WXYZ");
  EXPECT_EQ(found[0]["description"], "A GitHub token was added in src/app.ts.");
  EXPECT_NE(found[0]["remediation"].get<std::string>().find("Revoke the token"), std::string::npos);
  EXPECT_EQ(found[0]["taskTitle"], "Task task-1");
  EXPECT_EQ(found[0]["autoBlock"], true);
  EXPECT_EQ(found[0]["acknowledged"], false);
  // The password is a finding but does not block, which is the difference the gate test builds on.
  EXPECT_EQ(found[1]["severity"], "medium");
  EXPECT_EQ(found[1]["autoBlock"], false);
  EXPECT_EQ(found[2]["match"], "AKIA****QRST");
  EXPECT_EQ(found[0]["hash"].get<std::string>().size(), 64u);
  // An acknowledgement sends the hash back in a later request, so the same finding must get the
  // same hash each time it is listed.
  EXPECT_EQ(findings()[0]["hash"], found[0]["hash"]) << "the hash is stable";
  EXPECT_NE(found[0]["hash"], found[2]["hash"]);

  json scans = history.json()["history"];
  ASSERT_EQ(scans.size(), 2u);
  EXPECT_EQ(scans[0]["verifyResultId"], "verify-new");
  EXPECT_EQ(scans[0]["runAt"], "2025-06-02T00:00:00.000Z");
  EXPECT_EQ(scans[0]["securityStatus"], "fail");
  EXPECT_EQ(scans[0]["findingCount"], 2);
  EXPECT_EQ(scans[0]["autoBlock"], true);
  EXPECT_NE(scans[0]["autoBlockReason"].get<std::string>().find("GitHub token"), std::string::npos);
  // The summary lists each task once, as its latest scan found it.
  json tasks = summary()["tasks"];
  // The task has three findings over its two scans, but the count is 2, from verify-new.
  ASSERT_EQ(tasks.size(), 1u);
  // The extra parentheses keep the macro from splitting the braced value at its commas. Comparing
  // the whole object also fails on a field too many.
  EXPECT_EQ(tasks[0], (json{{"taskId", "task-1"},
                            {"taskTitle", "Task task-1"},
                            {"securityStatus", "fail"},
                            {"findingCount", 2},
                            {"autoBlock", true}}));
  // An unknown project is an error, not an empty list that would look like a project without
  // findings.
  EXPECT_EQ(get("/api/security/findings?projectId=project-missing", bearer()).status, 404u);
}

// Takes one critical and one medium finding through fail, warn and pass by dismissing them in
// turn.
TEST_F(SecurityApiTest, TheGateFailsWhileABlockingFindingStandsWarnsWhileAnyDoesAndCountsThemAll) {
  scan("verify-1", "task-1",
       report_of({"const token = \"" + github_token + "\";", "password = \"hunter22\""}),
       "2025-06-01T00:00:00.000Z");
  json found = findings();
  ASSERT_EQ(found.size(), 2u);
  struct Step {
    const char* what;
    // The steps share one database, so dismissals add up. The last step names position 0 again
    // although the step before dismissed it; that repeat changes nothing, and its answer is not
    // looked at.
    std::vector<int> acknowledged;  // positions in the list
    std::string gate;
  };
  const Step steps[] = {
      {"both stand", {}, "fail"},
      {"the critical one is dismissed", {0}, "warn"},
      {"both are dismissed", {0, 1}, "pass"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    for (int position : step.acknowledged) acknowledge(found[position]);
    json gate = summary();
    EXPECT_EQ(gate["gate"], step.gate);
    // The counts stay at 1 and 1 through all three steps: a dismissal moves the gate but does not
    // take the finding out of the totals.
    EXPECT_EQ(gate["critical"], 1);
    EXPECT_EQ(gate["medium"], 1);
    EXPECT_EQ(gate["high"], 0);
  }
}

TEST_F(SecurityApiTest, AnAcknowledgementIsMadeOnceForAKnownFindingAndCanBeRevoked) {
  scan("verify-1", "task-1", report_of({"const token = \"" + github_token + "\";"}),
       "2025-06-01T00:00:00.000Z");
  json finding = findings()[0];
  // One character over the longest reason accepted. It must leave nothing behind, or the first
  // valid acknowledgement below would be answered 409 instead of 201.
  EXPECT_EQ(acknowledge(finding, std::string(501, 'r')).status, 400u);
  json unknown = finding;
  unknown["hash"] = std::string(64, '0');
  EXPECT_EQ(acknowledge(unknown).status, 404u);
  // Starts again from the real finding so that just the scan is wrong this time; the case before
  // had a real scan with a wrong hash.
  unknown = finding;
  unknown["verifyResultId"] = "verify-missing";
  EXPECT_EQ(acknowledge(unknown).status, 404u);

  HttpAnswer made = acknowledge(finding, std::string(500, 'r'));
  ASSERT_EQ(made.status, 201u) << made.body;
  std::string id = made.json()["id"];
  // A finding takes one acknowledgement at a time, and the second does not replace the first: the
  // reason read back below is still the 500 letters.
  EXPECT_EQ(acknowledge(finding).status, 409u);
  json dismissed = findings()[0];
  EXPECT_EQ(dismissed["acknowledged"], true);
  EXPECT_EQ(dismissed["acknowledgmentId"], id);
  EXPECT_EQ(dismissed["acknowledgmentReason"], std::string(500, 'r'));

  EXPECT_EQ(send(http::verb::delete_, "/api/security/acknowledge/" + id).status, 204u);
  // The first delete removed the acknowledgement, so the same id is now unknown.
  EXPECT_EQ(send(http::verb::delete_, "/api/security/acknowledge/" + id).status, 404u);
  EXPECT_EQ(findings()[0]["acknowledged"], false);
  // After a revocation the field is absent, not null.
  EXPECT_FALSE(findings()[0].contains("acknowledgmentId"));
}

// A rule that passes the checks as it stands, with an empty description allowed. Tests change one
// field of it, so a refusal can be put down to that field. It has no enabled field, which the
// read-back test uses to see the default.
json editor_rule(std::string id, std::string name = "Keep prod config") {
  return {{"id", std::move(id)},
          {"name", std::move(name)},
          {"description", ""},
          {"trigger", {{"anomaly_category", "scope_violation"}, {"severity_min", "medium"}}},
          {"response", {{"action", "flag"}, {"notify", true}}},
          {"overridable", true}};
}

TEST_F(SecurityApiTest, RulesAreKeptInTheProjectFolderAndReadBackWithWhatTheTrustPanelShows) {
  EXPECT_EQ(read(rules_path())["rules"], json::array()) << "a missing file is no rules";
  json kept = editor_rule("project:rule-1");
  // A field the server does not know must survive the round trip through the file.
  kept["custom"] = "kept";
  json disabled = editor_rule("project:rule-2", "Off");
  disabled["enabled"] = false;
  disabled["pattern"] = "sent back by the panel";  // answer fields are not stored
  HttpAnswer stored = send(http::verb::put, rules_path(), {{"rules", json::array({kept, disabled})}});
  ASSERT_EQ(stored.status, 200u) << stored.body;

  // Read from the disk, not through the API, to tell what is stored from what is added when
  // answering.
  json file = json::parse(std::ifstream(project_folder() / ".kestrune" / "consequences.json"));
  ASSERT_EQ(file["rules"].size(), 2u);
  EXPECT_EQ(file["rules"][0]["custom"], "kept");
  EXPECT_FALSE(file["rules"][1].contains("pattern"));
  json rules = read(rules_path())["rules"];
  // The answer adds flat fields taken from the rule: pattern equals its name, severity its
  // trigger's severity_min and action its response's action. The first rule never said whether it
  // is enabled and reads as true.
  EXPECT_EQ(rules[0]["pattern"], "Keep prod config");
  EXPECT_EQ(rules[0]["severity"], "medium");
  EXPECT_EQ(rules[0]["action"], "flag");
  EXPECT_EQ(rules[0]["enabled"], true);
  EXPECT_EQ(rules[1]["enabled"], false);
  for (const fs::directory_entry& entry : fs::directory_iterator(project_folder() / ".kestrune"))
    EXPECT_EQ(entry.path().filename(), "consequences.json") << "no temporary file is left";
}

TEST_F(SecurityApiTest, ARulesListWithAProblemIsRefusedNamingTheFirstOne) {
  // Gives a list of one valid rule with one change made to it.
  auto with = [](const std::function<void(json&)>& change) {
    json rule = editor_rule("project:rule-1");
    change(rule);
    return json::array({rule});
  };
  json too_many = json::array();
  // Runs from 0 to 200 inclusive, which makes 201 rules, one over the limit. Each has its own id,
  // so the list cannot be refused for a duplicate instead.
  for (int index = 0; index <= 200; ++index)
    too_many.push_back(editor_rule("project:rule-" + std::to_string(index)));
  struct Case {
    const char* what;
    json rules;
    std::string message;
  };
  // Each message is a fragment looked for in the error, not the full text. Rules are counted from
  // 1 there, so the second project:a is reported as Rule 2.
  const Case cases[] = {
      {"an id without the prefix", with([](json& rule) { rule["id"] = "rule-1"; }),
       "id must be \"project:\""},
      {"an id with capitals", with([](json& rule) { rule["id"] = "project:Rule"; }), "id must be"},
      {"an id used twice", json::array({editor_rule("project:a"), editor_rule("project:a")}),
       "Rule 2: id project:a"},
      {"a blank name", with([](json& rule) { rule["name"] = "   "; }), "name is required"},
      {"a name of 81 characters", with([](json& rule) { rule["name"] = std::string(81, 'n'); }),
       "name is required"},
      {"an unknown category", with([](json& rule) { rule["trigger"]["anomaly_category"] = "x"; }),
       "anomaly_category"},
      {"an unknown severity", with([](json& rule) { rule["trigger"]["severity_min"] = "huge"; }),
       "severity_min"},
      {"an unknown action", with([](json& rule) { rule["response"]["action"] = "explode"; }),
       "response.action"},
      {"201 rules", too_many, "at most 200 rules"},
      {"no list", json("rules"), "rules must be a list"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    HttpAnswer refused = send(http::verb::put, rules_path(), {{"rules", test.rules}});
    EXPECT_EQ(refused.status, 400u);
    EXPECT_NE(refused.json()["error"].get<std::string>().find(test.message), std::string::npos)
        << refused.body;
  }
  // The other side of the 81-character case: a name of exactly 80 is accepted.
  EXPECT_EQ(send(http::verb::put, rules_path(),
                 {{"rules", with([](json& rule) { rule["name"] = std::string(80, 'n'); })}})
                .status,
            200u);
}

TEST_F(SecurityApiTest, LinksAndAnInvalidFileAreNeverFollowedOrOverwritten) {
  fs::path elsewhere = folder_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  // First the folder itself is the link. Reading and writing are both refused, and the folder it
  // leads to must stay empty.
  fs::create_directory_symlink(elsewhere, project_folder() / ".kestrune");
  EXPECT_EQ(get(rules_path(), bearer()).status, 409u);
  EXPECT_EQ(send(http::verb::put, rules_path(), {{"rules", json::array()}}).status, 409u);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // Removes the link, not the folder it leads to, which the next part still uses.
  fs::remove(project_folder() / ".kestrune");

  fs::create_directories(project_folder() / ".kestrune");
  // The target holds a valid rules file, so the refusal below comes from the link and not from the
  // content.
  write_file(elsewhere / "target.json", "{\"rules\": []}");
  fs::create_symlink(elsewhere / "target.json", project_folder() / ".kestrune" / "consequences.json");
  EXPECT_EQ(send(http::verb::put, rules_path(), {{"rules", json::array({editor_rule("project:a")})}}).status,
            409u);
  std::ifstream target(elsewhere / "target.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(target), {}), "{\"rules\": []}");
  // The link has to go first, or write_file below would write through it into the target.
  fs::remove(project_folder() / ".kestrune" / "consequences.json");

  // Three ways to be invalid: text that is not JSON, a rule lacking nearly all its fields, and a
  // list where an object is expected. They are answered 422, apart from the 409 given for links.
  for (std::string invalid : {"not json", "{\"rules\": [{\"id\": \"x\"}]}", "[]"}) {
    SCOPED_TRACE(invalid);
    write_file(project_folder() / ".kestrune" / "consequences.json", invalid);
    HttpAnswer answer = get(rules_path(), bearer());
    EXPECT_EQ(answer.status, 422u);
    EXPECT_TRUE(answer.json()["error"].is_string());
  }
}

TEST_F(SecurityApiTest, ARuleThatBlocksTheMergeRefusesTheApprovalAndADecisionMovesTheAgentsTrust) {
  // Both changes are harmless and both tasks wait for review, so the block inserted below is the
  // one difference between them.
  scan("verify-1", "task-blocked", report_of({"int x = 1;"}), "2025-06-01T00:00:00.000Z");
  scan("verify-2", "task-free", report_of({"int y = 2;"}), "2025-06-01T00:00:01.000Z");
  insert(
      "INSERT INTO consequence_blocks (task_id, rule_id, rule_name, created_at)"
      " VALUES ('task-blocked', 'project:keep', 'Keep prod config', 't');");
  HttpAnswer refused = send(http::verb::post, "/api/tasks/task-blocked/approve");
  EXPECT_EQ(refused.status, 409u);
  EXPECT_EQ(refused.json()["code"], "MERGE_BLOCKED");
  EXPECT_NE(refused.json()["error"].get<std::string>().find("Keep prod config"), std::string::npos);
  // A refused approval must leave the task where it was, still open to a decision.
  EXPECT_EQ(read("/api/tasks/task-blocked")["status"], "awaiting_review");

  ASSERT_EQ(send(http::verb::post, "/api/tasks/task-free/approve").status, 200u);
  json trust = read("/api/consequences/trust?project_id=" + project_)["trust"];
  // Both tasks belong to claude, so there is one record for the project, and its score is the one
  // expected after a single approval.
  ASSERT_EQ(trust.size(), 1u);
  EXPECT_EQ(trust[0]["adapterId"], "claude");
  EXPECT_DOUBLE_EQ(trust[0]["trustScore"].get<double>(), 0.52);
}

TEST_F(SecurityApiTest, TrustIsResetOnlyWhereARecordExistsAndTheResetIsLogged) {
  // The new project has no trust record yet, and a reset does not create one.
  HttpAnswer missing = send(http::verb::post, "/api/consequences/trust/reset",
                            {{"adapter_id", "claude"}, {"project_id", project_}, {"score", 0.5}});
  EXPECT_EQ(missing.status, 404u);
  insert(
      "INSERT INTO trust_scores (id, adapter, project_id, trust_thousandths, quarantined, updated_at)"
      " VALUES ('trust-1', 'claude', " +
      quoted(project_) + ", 200, 1, 't');");
  EXPECT_EQ(send(http::verb::post, "/api/consequences/trust/reset",
                 {{"adapter_id", "claude"}, {"project_id", project_}, {"score", 1.5}})
                .status,
            400u);
  HttpAnswer reset = send(http::verb::post, "/api/consequences/trust/reset",
                          {{"adapter_id", "claude"}, {"project_id", project_}, {"score", 0.5}});
  ASSERT_EQ(reset.status, 200u) << reset.body;
  // The reset keeps the record and its id, sets the score and also lifts the quarantine set above.
  EXPECT_EQ(read("/api/consequences/trust?project_id=" + project_)["trust"],
            (json::array({{{"id", "trust-1"},
                           {"adapterId", "claude"},
                           {"projectId", project_},
                           {"trustScore", 0.5},
                           {"quarantined", false}}})));
  json logs = read("/api/consequences/log?project_id=" + project_ + "&limit=50")["logs"];
  // One entry for three requests: the resets answered 404 and 400 were not logged.
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0]["detail"], "Trust reset by the user");
  // The reset is in the consequences log but must not show up as an event or anomaly on the
  // dashboard.
  EXPECT_EQ(read("/api/edr/dashboard?projectId=" + project_)["metrics"],
            (json{{"totalEvents", 0}, {"anomalyCount", 0}, {"killCount", 0}}));
  EXPECT_EQ(get("/api/consequences/trust?project_id=project-missing", bearer()).status, 404u);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
