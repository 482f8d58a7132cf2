// GET /api/activity: the audit record and the transcripts' lines in one list, newest first,
// searched and filtered, with the total of every match.
#include <gtest/gtest.h>

#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;

// Tests the activity list over HTTP against a running server whose data SetUp lays down. One codex
// task is created, moved to running, then to awaiting_review and rejected, and two transcript
// lines of a gemini run go straight into the database. That makes five entries, three audit and
// two transcript, as creating the task adds none to the list. activity() fetches and parses an
// answer, and kinds() reduces it to "source:type" strings, so one comparison covers both
// membership and order. The expected totals rest on these five, so a further row in SetUp changes
// them.
class ActivityApiTest : public ServerTest {
 protected:
  void SetUp() override {
    start();
    HttpAnswer made =
        send_json(port(), http::verb::post, "/api/tasks",
                  {{"title", "Add login"}, {"assignedAdapter", "codex"}, {"hitlTier", "notify"}});
    // A fatal failure in SetUp keeps the test body from running, so no test goes on with an empty
    // task_.
    ASSERT_EQ(made.status, 201) << made.body;
    task_ = made.json()["id"];
    // The rejection's entry is expected to read "awaiting_review → rejected", so both moves have
    // to come before it and in this order.
    for (const char* status : {"running", "awaiting_review"}) {
      HttpAnswer moved = send_json(port(), http::verb::patch, "/api/tasks/" + task_, {{"status", status}});
      ASSERT_EQ(moved.status, 200) << moved.body;
    }
    HttpAnswer rejected =
        send_json(port(), http::verb::post, "/api/tasks/" + task_ + "/reject", {{"comment", "Needs TESTS"}});
    ASSERT_EQ(rejected.status, 200) << rejected.body;
    // A run of another agent with one line older and one newer than anything above.
    insert(
        "INSERT INTO agent_runs (id, task_id, adapter, pipeline_role, status, started_at) VALUES"
        " ('run-gemini', '" +
        task_ +
        "', 'gemini', 'implement', 'completed', '2000-01-01T00:00:00.000Z');"
        "INSERT INTO transcript_messages (run_id, role, content, ts) VALUES"
        " ('run-gemini', 'agent', 'compiling 100% done', '2000-01-01T00:00:01.000Z'),"
        " ('run-gemini', 'system', 'Run finished', '2999-01-01T00:00:00.000Z');");
  }

  // The query is appended as it stands, so it has to begin with '?' and be percent-encoded
  // already. A wrong status is recorded without stopping, since gtest's ASSERT macros cannot be
  // used in a function that returns a value.
  json activity(std::string_view query) {
    HttpAnswer answer = get("/api/activity" + std::string(query), bearer());
    EXPECT_EQ(answer.status, 200) << query << ": " << answer.body;
    return answer.json();
  }
  static std::vector<std::string> kinds(const json& answer) {
    std::vector<std::string> found;
    for (const json& entry : answer["data"])
      found.push_back(entry["source"].get<std::string>() + ":" + entry["type"].get<std::string>());
    return found;
  }

  // The id the server gave the new task, used in request paths, in the inserted SQL and as a
  // search term.
  std::string task_;
};

TEST_F(ActivityApiTest, MergesBothSourcesNewestFirst) {
  json all = activity("?limit=100");
  EXPECT_EQ(kinds(all), (std::vector<std::string>{"transcript:system", "audit:task_rejected",
                                                  "audit:task_awaiting_review", "audit:task_running",
                                                  "transcript:agent"}));
  EXPECT_EQ(all["total"], 5);

  const json& rejected = all["data"][1];
  EXPECT_EQ(rejected["adapter"], "codex");
  EXPECT_EQ(rejected["entityId"], task_);
  // The content is put together from the task's title, the change of status and the reviewer's
  // comment, which is what lets a search find an entry by any of the three.
  EXPECT_EQ(rejected["content"], "Add login: awaiting_review → rejected — Needs TESTS");
  EXPECT_TRUE(rejected["id"].get<std::string>().starts_with("audit-"));
  EXPECT_NE(rejected["ts"].get<std::string>().find('T'), std::string::npos);
  const json& line = all["data"][0];
  EXPECT_EQ(line["adapter"], "gemini");
  EXPECT_EQ(line["entityId"], task_);  // the run's task, not the run
  EXPECT_EQ(line["content"], "Run finished");

  // The limit cuts the list after sorting, so the two newest remain, while the total still counts
  // the five matches.
  json two = activity("?limit=2");
  EXPECT_EQ(kinds(two), (std::vector<std::string>{"transcript:system", "audit:task_rejected"}));
  EXPECT_EQ(two["total"], 5);
}

TEST_F(ActivityApiTest, SearchesAndFilters) {
  struct Case {
    std::string query;
    std::vector<std::string> kinds;
  };
  // The search also reads the task id, which neither transcript line has in its content.
  // AWAITING_REVIEW finds two audit entries, because the rejection names the status it left.
  const Case cases[] = {
      {"?q=needs%20tests", {"audit:task_rejected"}},  // content, any case
      {"?q=AWAITING_REVIEW&type=audit", {"audit:task_rejected", "audit:task_awaiting_review"}},
      {"?q=100%25", {"transcript:agent"}},  // '%' is a plain character
      {"?q=" + task_.substr(0, 10) + "&type=transcript", {"transcript:system", "transcript:agent"}},
      {"?type=transcript&adapter=gemini", {"transcript:system", "transcript:agent"}},
      {"?type=audit&adapter=gemini", {}},
      {"?adapter=codex", {"audit:task_rejected", "audit:task_awaiting_review", "audit:task_running"}},
      {"?q=system", {"transcript:system"}},  // the line's role is its type
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.query);
    json answer = activity(test.query);
    EXPECT_EQ(kinds(answer), test.kinds);
    // These queries set no limit and match at most three entries, so the total equals the number
    // of entries returned.
    EXPECT_EQ(answer["total"], test.kinds.size());
  }
}

TEST_F(ActivityApiTest, RefusesMalformedParameters) {
  // The limit's range is 1 to 500: 0 and 501 lie just outside it, and the last check of this test
  // takes 500 itself. The adapter value decodes to "../x".
  const std::string refused[] = {"?limit=0",     "?limit=501",      "?limit=ten",
                                 "?type=ledger", "?adapter=..%2Fx", "?q=" + std::string(1001, 'a')};
  for (const std::string& query : refused) {
    // Shortened because the last query holds more than a thousand characters.
    SCOPED_TRACE(query.substr(0, 40));
    EXPECT_EQ(get("/api/activity" + query, bearer()).status, 400u);
  }
  EXPECT_EQ(activity("?limit=500")["total"], 5);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
