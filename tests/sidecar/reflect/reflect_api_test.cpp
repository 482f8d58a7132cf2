// Memory consolidation: the learnings read from runs' "What Changed" and "Key findings" lists,
// grouped by pipeline role and weighed by repetition; reports numbered in order, each taking in
// only the runs finished since the last, at most fifty at a time.
#include <gtest/gtest.h>

#include "sidecar/reflect/memory_consolidation.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;

// Pins down what counts as a learning. A heading matches in bold or hash form, in either case,
// with or without a colon, and its list ends where another heading starts. Dash, star, "1." and
// "2)" markers are all stripped from the items.
TEST(MemoryConsolidationTest, ReadsTheItemsUnderTheTwoHeadingsOnly) {
  const std::string output =
      "**What You Are Building**\nA cache\n"
      "**What Changed**\n- Added cache.cpp\n* Added cache.h\n\n"
      "## Notes\n- not a learning\n"
      "### key FINDINGS:\n1. Reads are slow\n2) Writes are rare\n- added CACHE.cpp\n"
      "**What Changed**: Wrote the README.\n";
  // Six candidates give five items: "added CACHE.cpp" repeats "Added cache.cpp" apart from case,
  // so the first spelling stays and the later one is dropped. Text after the colon on the heading
  // line is an item of its own.
  EXPECT_EQ(learning_items(output),
            (std::vector<std::string>{"Added cache.cpp", "Added cache.h", "Reads are slow", "Writes are rare",
                                      "Wrote the README."}));
  EXPECT_TRUE(learning_items("**Approach**\n- step one\nplain output\n").empty());
}

// The expected confidences fit n / (n + 1) for n runs holding a learning, rounded to two decimals:
// one run gives 0.5 and three give 0.75.
TEST(MemoryConsolidationTest, GroupsByRoleAndGrowsConfidenceWithEveryRunThatRepeatsALearning) {
  const std::string change = "**What Changed**\n- Added the parser\n";
  json report = consolidate_learnings({
      {"r1", "implement", "/work/shop", change + "- Fixed the build\n"},
      {"r2", "implement", "/work/shop/", change},
      {"r3", "implement", "/work/shop", change},
      {"r4", "mission", std::nullopt, "## Key findings\n- The tests are slow\n"},
      {"r5", "verify", "/work/other", "All checks passed.\n"},
  });
  // The name is the folder's last part, and r2's trailing slash does not disturb it. It stays
  // "shop" although r4 has no folder and r5, which yields no learning, sits in another one.
  EXPECT_EQ(report["projectName"], "shop");
  // Distinct learnings are counted, not mentions: the runs list five items, but "Added the parser"
  // stands in three of them, which leaves three.
  EXPECT_EQ(report["learningsCount"], 3);
  const json& implement = report["categories"]["implement"];
  ASSERT_EQ(implement.size(), 2u);
  EXPECT_EQ(implement[0],
            json({{"summary", "Added the parser"}, {"confidence", 0.75}, {"detail", "Seen in 3 runs"}}));
  EXPECT_EQ(implement[1]["confidence"], 0.5);
  EXPECT_EQ(report["categories"]["mission"][0]["summary"], "The tests are slow");
  // A role whose runs yield no learning gets no key at all, rather than an empty list.
  EXPECT_FALSE(report["categories"].contains("verify"));
  EXPECT_EQ(consolidate_learnings({})["projectName"], "All projects");
}

// Runs are written straight into the database while reports are made and read over HTTP, so the
// tests choose the finish times themselves instead of depending on the clock.
class ReflectApiTest : public ServerTest {
 protected:
  void SetUp() override { start(); }

  json reports() {
    HttpAnswer answer = get("/api/reflect/reports", bearer());
    EXPECT_EQ(answer.status, 200u) << answer.body;
    return answer.json()["data"];
  }
  json reflect() {
    HttpAnswer answer = send_json(port(), http::verb::post, "/api/reflect", json::object());
    EXPECT_EQ(answer.status, 201u) << answer.body;
    return answer.json();
  }
  // A finished task run whose output lists one change.
  void finished_run(const std::string& id, const std::string& finished_at, const std::string& change) {
    // Heading and item go in as separate messages with the same timestamp, so they must be joined
    // in insertion order for the item to fall under its heading. The system message would count as
    // a second learning if roles were not filtered. The run refers to task t1, which a test
    // inserts first.
    insert(
        "INSERT INTO agent_runs (id, task_id, owner_kind, owner_id, adapter, pipeline_role, status, "
        "started_at,"
        " finished_at) VALUES ('" +
        id +
        "', 't1', 'task', 't1', 'claude', 'implement', 'completed',"
        " '2026-01-01T00:00:00.000Z', '" +
        finished_at +
        "');"
        "INSERT INTO transcript_messages (run_id, role, content, ts) VALUES ('" +
        id + "', 'agent', '**What Changed**', '" + finished_at + "'), ('" + id + "', 'agent', '- " + change +
        "', '" + finished_at + "'), ('" + id + "', 'system', '- not the agent''s', '" + finished_at + "');");
  }
};

TEST_F(ReflectApiTest, EachReportTakesInTheRunsFinishedSinceTheLastNewestFirst) {
  EXPECT_EQ(reports(), json::array());
  // Two decoys come with the task: a run that has not finished, and a finished spec run whose
  // output does hold a "Key findings" list. Neither may show up in the first report.
  insert(
      "INSERT INTO tasks (id, title, description, status, pipeline_role, assigned_adapter, hitl_tier, "
      "created_at,"
      " updated_at) VALUES ('t1', 'Fix login', '', 'done', 'implement', 'claude', 'block',"
      " '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');"
      "INSERT INTO agent_runs (id, task_id, owner_kind, owner_id, adapter, pipeline_role, status, started_at,"
      " finished_at) VALUES ('running', 't1', 'task', 't1', 'claude', 'implement', 'running',"
      " '2026-01-01T00:00:00.000Z', NULL), ('spec', NULL, 'spec', 's1', 'claude', 'spec', 'completed',"
      " '2026-01-01T00:00:00.000Z', '2026-01-01T00:01:00.000Z');"
      "INSERT INTO transcript_messages (run_id, role, content, ts) VALUES"
      " ('spec', 'agent', '## Key findings', 'x'), ('spec', 'agent', '- a design document', 'x');");
  finished_run("r1", "2026-01-01T01:00:00.000Z", "Fixed the login");
  finished_run("r2", "2026-01-01T02:00:00.000Z", "fixed the  LOGIN");

  // The two runs' texts differ in case and spacing yet merge into one learning, 2 / 3 = 0.67. The
  // summary keeps the wording of r1, which finished first.
  json first = reflect();
  EXPECT_EQ(first["dreamNumber"], 1);
  EXPECT_EQ(first["trigger"], "manual");
  // Zero is allowed because a short consolidation can take less than a millisecond.
  EXPECT_GE(first["durationMs"].get<std::int64_t>(), 0);
  EXPECT_TRUE(first["createdAt"].is_string());
  EXPECT_EQ(first["report"]["learningsCount"], 1);
  EXPECT_EQ(first["report"]["categories"],
            json({{"implement",
                   {{{"summary", "Fixed the login"}, {"confidence", 0.67}, {"detail", "Seen in 2 runs"}}}}}));

  // Nothing finished since: an empty report; then only the run that finished after it.
  json second = reflect();
  // An empty report is still stored and uses up a number.
  EXPECT_EQ(second["dreamNumber"], 2);
  EXPECT_EQ(second["report"]["learningsCount"], 0);
  EXPECT_EQ(second["report"]["categories"], json::object());
  finished_run("r3", "2026-01-01T03:00:00.000Z", "Added a test");
  json third = reflect();
  // What is new is decided by the runs' stored finish times. Comparing them with the moment a
  // report was made would either repeat r1 and r2 in the second report or miss r3 here. The empty
  // report in between must not lose the position either.
  EXPECT_EQ(third["report"]["categories"]["implement"][0]["summary"], "Added a test");

  json listed = reports();
  ASSERT_EQ(listed.size(), 3u);
  // Whole objects are compared, so a listed report has the same fields and values as the answer
  // that created it.
  EXPECT_EQ(listed[0], third);
  EXPECT_EQ(listed[2], first);
}

TEST_F(ReflectApiTest, AReportTakesInAtMostFiftyRunsAndTheNextOneTheRest) {
  insert(
      "INSERT INTO tasks (id, title, description, status, pipeline_role, assigned_adapter, hitl_tier, "
      "created_at,"
      " updated_at) VALUES ('t1', 'Fix login', '', 'done', 'implement', 'claude', 'block',"
      " '2026-01-01T00:00:00Z', '2026-01-01T00:00:00Z');");
  // Runs that finished at the same moment are told apart by their ids.
  for (int run = 0; run < 51; ++run)
    finished_run("r" + std::to_string(100 + run), "2026-01-01T01:00:00.000Z",
                 "Change " + std::to_string(run));
  // The ids run from r100 to r150, all of one width, so their text order is the order of creation.
  // The first report takes r100 to r149, "Change 0" to "Change 49". Remembering just the finish
  // time would then skip r150, which shares it; the id has to break the tie.
  EXPECT_EQ(reflect()["report"]["learningsCount"], 50);
  json rest = reflect()["report"];
  EXPECT_EQ(rest["learningsCount"], 1);
  EXPECT_EQ(rest["categories"]["implement"][0]["summary"], "Change 50");
}

}  // namespace
}  // namespace kestrune::sidecar::testing
