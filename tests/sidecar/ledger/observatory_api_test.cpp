// The observatory's activity answer: the recorded tool calls and audit entries, newest first and
// at most 50 of each, their totals, and the two switches, whose changes are audited.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;

// Exercises the activity endpoint over HTTP against a server that each test starts in SetUp. State
// gets in by two ways: rows written straight into the store with insert, whose times the test
// picks, and changes sent to /api/config, whose audit entries the server writes itself. Either way
// activity() reads the result back as JSON and the checks run on that. List positions matter
// throughout, since index 0 is the newest entry.
class ObservatoryApiTest : public ServerTest {
 protected:
  void SetUp() override { start(); }

  // EXPECT is used because ASSERT cannot stand in a function that returns a value. After a wrong
  // status the body is still parsed and handed back, so later checks may fail as well.
  json activity() {
    HttpAnswer answer = get("/api/observatory/activity", bearer());
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.json();
  }
  void configure(const json& change, unsigned expected = 200) {
    HttpAnswer answer = send_json(port(), http::verb::patch, "/api/config", change);
    EXPECT_EQ(answer.status, expected) << answer.body;
  }
  // Keeps the order of the answer, so the first type belongs to the newest entry. An event_type
  // that is not a string makes the conversion throw.
  std::vector<std::string> audit_types(const json& answer) {
    std::vector<std::string> types;
    for (const json& entry : answer["recentAudit"]) types.push_back(entry["event_type"]);
    return types;
  }
};

TEST_F(ObservatoryApiTest, AnEmptyStoreAnswersZerosEmptyListsAndTheSwitchesOff) {
  json answer = activity();
  // The extra parentheses keep the commas inside the braces from being read as macro arguments.
  // Comparing the whole object also fails on an unexpected extra total.
  EXPECT_EQ(
      answer["totals"],
      (json{{"toolCalls", 0}, {"errors", 0}, {"outOfScope", 0}, {"destructive", 0}, {"auditEvents", 0}}));
  // An empty object or array is not equal to null, so these fields must be present even when there
  // is nothing to report.
  EXPECT_EQ(answer["byAdapter"], json::object());
  EXPECT_EQ(answer["recentToolCalls"], json::array());
  EXPECT_EQ(answer["recentAudit"], json::array());
  EXPECT_EQ(answer["settings"], (json{{"autopilot", false}, {"unsafeCliMode", false}}));
}

TEST_F(ObservatoryApiTest, ToolCallsAreCountedAllAndListedNewestFirstFiftyOfThem) {
  // 55 calls a second apart: every fifth an error, every seventh out of scope, every eleventh
  // destructive; the adapters take turns, and every thirteenth call has none.
  std::string rows;
  for (int index = 0; index < 55; ++index) {
    char at[32];
    // Zero padding makes the text order of the times equal to their real order. With 55 rows the
    // minute stays 00 and the seconds run from 00 to 54.
    std::snprintf(at, sizeof at, "2025-06-01T00:%02d:%02d.000Z", index / 60, index % 60);
    // NULL goes in bare and the names bring their own quotes, because the value is spliced into
    // SQL. The test for 13 comes first, so odd calls 13 and 39 lose their adapter too: 27 odd
    // calls less 2 leave 25 for claude, 28 even calls less 0, 26 and 52 leave 25 for gemini.
    std::string adapter = index % 13 == 0 ? "NULL" : index % 2 ? "'claude'" : "'gemini'";
    rows += std::string(rows.empty() ? "" : ", ") + "('call-" + std::to_string(index) + "', 'run-1', " +
            adapter + ", 'Bash', " + (index % 3 == 0 ? "'src/a.ts'" : "NULL") + ", 'ls', '" +
            (index % 7 == 0 ? "out_of_scope" : "in_scope") + "', " +
            (index % 11 == 0 ? "'recursive_delete'" : "NULL") + ", '" +
            (index % 5 == 0 ? "error" : "success") + "', NULL, '" + at + "')";
  }
  insert(
      "INSERT INTO tool_calls (id, run_id, adapter, tool_name, target_path, args_summary, scope_status,"
      " destructive_match, status, call_key, created_at) VALUES " +
      rows);

  json answer = activity();
  EXPECT_EQ(answer["totals"]["toolCalls"], 55);
  // The multiples of 5 from 0 to 50 are 11, those of 7 up to 49 are 8, and those of 11 up to 44
  // are 5. Call 0 is in each of the three groups although the list below no longer reaches it, so
  // the totals cannot come from the listed rows.
  EXPECT_EQ(answer["totals"]["errors"], 11);
  EXPECT_EQ(answer["totals"]["outOfScope"], 8);
  EXPECT_EQ(answer["totals"]["destructive"], 5);
  // 0, 13, 26, 39 and 52 have no adapter; of the others 25 are odd.
  EXPECT_EQ(answer["byAdapter"], (json{{"claude", 25}, {"gemini", 25}}));

  const json& calls = answer["recentToolCalls"];
  // Stops the test here on a wrong size, since the fixed positions below would otherwise reach
  // past the end.
  ASSERT_EQ(calls.size(), 50u);
  EXPECT_EQ(calls[0]["id"], "call-54");
  EXPECT_EQ(calls[49]["id"], "call-5");
  // 54 is even and divisible by 3, but not by 5, 7, 11 or 13, hence gemini, a path, success and in
  // scope. The full comparison also shows that call_key is not part of the answer.
  EXPECT_EQ(calls[0], (json{{"id", "call-54"},
                            {"run_id", "run-1"},
                            {"adapter", "gemini"},
                            {"tool_name", "Bash"},
                            {"target_path", "src/a.ts"},
                            {"args_summary", "ls"},
                            {"scope_status", "in_scope"},
                            {"status", "success"},
                            {"created_at", "2025-06-01T00:00:54.000Z"}}));
  // Absent values are left out, not sent as null.
  const json& bare = calls[54 - 52];
  // Call n sits at position 54 - n. 52 is a multiple of 13 but not of 3 or 11, so adapter, path
  // and destructive match were all stored as NULL.
  EXPECT_EQ(bare["id"], "call-52");
  EXPECT_FALSE(bare.contains("adapter"));
  EXPECT_FALSE(bare.contains("target_path"));
  EXPECT_FALSE(bare.contains("destructive_match"));
  EXPECT_EQ(calls[54 - 44]["destructive_match"], "recursive_delete");
  EXPECT_EQ(calls[54 - 49]["scope_status"], "out_of_scope");
}

TEST_F(ObservatoryApiTest, SwitchingAutopilotAndUnsafeModeIsAuditedOnlyWhenTheyChange) {
  configure({{"autopilot", false}});  // the default already: no change
  configure({{"autopilot", true}});
  configure({{"autopilot", true}, {"learningMode", true}});  // again on: only learning changes
  json answer = activity();
  // learningMode was switched on as well, yet it appears neither in these settings nor in the
  // audit list.
  EXPECT_EQ(answer["settings"], (json{{"autopilot", true}, {"unsafeCliMode", false}}));
  ASSERT_EQ(audit_types(answer), (std::vector<std::string>{"autopilot_enabled"}));
  // Refers into answer, so it must not be used after answer is assigned again below.
  const json& entry = answer["recentAudit"][0];
  EXPECT_EQ(entry["actor"], "user");
  EXPECT_EQ(entry["entity_type"], "setting");
  EXPECT_EQ(entry["entity_id"], "autopilot");
  EXPECT_EQ(entry["detail"], "Autopilot switched on");
  // The server sets this time, so the test can check its UTC suffix but not its value.
  EXPECT_TRUE(entry["ts"].get<std::string>().ends_with("Z"));

  configure({{"unsafeCliMode", true}, {"autopilot", false}});
  configure({{"unsafeCliMode", "yes"}}, 400);  // refused: nothing stored, nothing audited
  configure({{"unsafeCliMode", false}});
  answer = activity();
  EXPECT_EQ(answer["settings"], (json{{"autopilot", false}, {"unsafeCliMode", false}}));
  std::vector<std::string> types = audit_types(answer);
  // One entry from before, two from the double change and one from the last switch make 4. The
  // size must hold before positions 1 to 3 are read.
  ASSERT_EQ(types.size(), 4u);
  EXPECT_EQ(types[0], "unsafe_cli_mode_disabled");
  // One request's two changes share a time; both are there.
  EXPECT_EQ(std::set<std::string>(types.begin() + 1, types.begin() + 3),
            (std::set<std::string>{"autopilot_disabled", "unsafe_cli_mode_enabled"}));
  EXPECT_EQ(types[3], "autopilot_enabled");
  EXPECT_EQ(answer["totals"]["auditEvents"], 4);
}

TEST_F(ObservatoryApiTest, TheAuditListHoldsTheNewestFiftyAndTheTotalCountsAll) {
  std::string rows;
  for (int index = 0; index < 60; ++index) {
    char at[32];
    // The index fills the seconds field directly, so 60 rows is the most this format can hold with
    // valid times.
    std::snprintf(at, sizeof at, "2025-06-01T00:00:%02d.000Z", index);
    rows += std::string(rows.empty() ? "" : ", ") + "('goal_done', 'system', NULL, 'goal', 'goal-" +
            std::to_string(index) + "', 'done', NULL, '" + at + "')";
  }
  insert(
      "INSERT INTO audit_events (type, actor, adapter, entity_type, entity_id, content, details_json, ts) "
      "VALUES " +
      rows);
  json answer = activity();
  ASSERT_EQ(answer["recentAudit"].size(), 50u);
  // Positions 0 to 49 hold goal-59 down to goal-10; the ten oldest are cut from the list but still
  // counted in the total.
  EXPECT_EQ(answer["recentAudit"][0]["entity_id"], "goal-59");
  EXPECT_EQ(answer["recentAudit"][49]["entity_id"], "goal-10");
  EXPECT_EQ(answer["totals"]["auditEvents"], 60);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
