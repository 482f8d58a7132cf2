// The security checks of the tasks checked last, newest first, with their findings as stored.
#include <gtest/gtest.h>

#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

using nlohmann::json;

// Makes tasks through the API, then sets their time and stored report directly in the database, so
// the test decides which check is newest and what it holds. The listing is then compared with
// those stored reports, including tasks that have no readable one. The goal must exist before its
// tasks, and the server must be started before either.
class SecurityRecentApiTest : public ServerTest {
 protected:
  void SetUp() override { start(); }

  // Returns the parsed body even when a refusal is expected, so one helper serves both. It uses
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  json read(const std::string& target, unsigned expected = 200) {
    HttpAnswer answer = get(target, bearer());
    EXPECT_EQ(answer.status, expected) << target << ": " << answer.body;
    return answer.json();
  }
  // verify_json goes into the statement as it is, so the caller brings the quotes around a report
  // or passes NULL for none.
  std::string task(const std::string& goal_id, const std::string& title, const std::string& updated_at,
                   const std::string& verify_json) {
    HttpAnswer answer = send_json(port(), boost::beast::http::verb::post, "/api/tasks",
                                  {{"goalId", goal_id}, {"title", title}});
    EXPECT_EQ(answer.status, 201u) << answer.body;
    std::string id = answer.json()["id"];
    insert("UPDATE tasks SET updated_at = '" + updated_at + "', verify_json = " + verify_json +
           " WHERE id = '" + id + "'");
    return id;
  }
};

TEST_F(SecurityRecentApiTest, ListsTheNewestChecksWithTheirMaskedFindingsAndSkipsUncheckedTasks) {
  HttpAnswer goal = send_json(port(), boost::beast::http::verb::post, "/api/goals", {{"title", "Goal"}});
  std::string goal_id = goal.json()["id"];
  json secret = {{"file", "a.env"},
                 {"severity", "critical"},
                 {"patternName", "AWS key"},
                 {"matchedTextRedacted", "AKIA****"}};
  json failing = {{"securityCheck",
                   {{"status", "fail"}, {"additionalFindings", json::array()}, {"secretFindings", {secret}}}},
                  {"overall", "fail"}};
  // The verdicts differ on purpose, pass for the check and warn overall, to show which one is
  // answered. The finding lists are left out and must come back as empty lists.
  json passing = {{"securityCheck", {{"status", "pass"}}}, {"overall", "warn"}};
  std::string older = task(goal_id, "Older", "2025-01-01T00:00:00.000Z", "'" + passing.dump() + "'");
  std::string newer = task(goal_id, "Newer", "2025-01-02T00:00:00.000Z", "'" + failing.dump() + "'");
  // These two are dated after the others, so if they were not skipped they would head the list.
  task(goal_id, "Unchecked", "2025-01-03T00:00:00.000Z", "NULL");
  task(goal_id, "Unreadable", "2025-01-04T00:00:00.000Z", "'not json'");

  json results = read("/api/security/recent")["results"];
  ASSERT_EQ(results.size(), 2u) << results.dump();
  EXPECT_EQ(results[0]["id"], newer);
  EXPECT_EQ(results[0]["task_title"], "Newer");
  EXPECT_EQ(results[0]["overall"], "fail");
  // The field is a string holding JSON; parsing it first makes the comparison independent of key
  // order. The stored additionalFindings and secretFindings are answered as findings and
  // secret_findings.
  EXPECT_EQ(json::parse(results[0]["security_check_json"].get<std::string>()),
            (json{{"findings", json::array()}, {"secret_findings", {secret}}}));
  // The check's own status, not the report's overall verdict, which also weighs the change's size.
  EXPECT_EQ(results[1]["id"], older);
  EXPECT_EQ(results[1]["overall"], "pass");
  EXPECT_EQ(json::parse(results[1]["security_check_json"].get<std::string>()),
            (json{{"findings", json::array()}, {"secret_findings", json::array()}}));

  EXPECT_EQ(read("/api/security/recent?limit=1")["results"].size(), 1u);
  // Zero, 51 and a word are refused with 400, not replaced by a default or cut to the nearest
  // limit.
  for (const char* limit : {"0", "51", "ten"}) read(std::string("/api/security/recent?limit=") + limit, 400);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
