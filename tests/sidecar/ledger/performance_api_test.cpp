// The performance figures per adapter, the corrections with their sources and counts, and the
// output ratings.
#include <gtest/gtest.h>

#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;

// Checks the performance endpoints over HTTP, each test on a server started in SetUp. Goals, tasks
// and corrections are mostly created through the API so that their ids are real, and SQL then puts
// them into states that would otherwise need an agent run, such as a task awaiting review. The
// answers are read back through read(), which checks the status as it goes. Ids flow from create()
// into both the SQL text and later request paths.
class PerformanceApiTest : public ServerTest {
 protected:
  void SetUp() override { start(); }

  // The default body is an empty object, which serves the deletes and approvals that have nothing
  // to say.
  HttpAnswer send(http::verb method, const std::string& target, const json& body = json::object()) {
    return send_json(port(), method, target, body);
  }
  // Returns the body for refusals too, so a caller can expect 404 and still look at the error
  // code.
  json read(const std::string& target, unsigned expected = 200) {
    HttpAnswer answer = get(target, bearer());
    EXPECT_EQ(answer.status, expected) << target << ": " << answer.body;
    return answer.json();
  }
  std::string create(const std::string& target, const json& body) {
    HttpAnswer answer = send(http::verb::post, target, body);
    EXPECT_EQ(answer.status, 201) << target << ": " << answer.body;
    return answer.json()["id"];
  }
  // Creates the task through the API, which ties it to its goal, then moves it to review by SQL so
  // that no agent has to run. Id and adapter go into the statement as they are, so neither may
  // contain a single quote.
  std::string task_in_review(const std::string& goal_id, const std::string& adapter) {
    std::string id = create("/api/tasks", {{"goalId", goal_id}, {"title", "Task"}});
    insert("UPDATE tasks SET status = 'awaiting_review', hitl_tier = 'notify', assigned_adapter = '" +
           adapter + "' WHERE id = '" + id + "'");
    return id;
  }
  std::vector<std::string> correction_ids() {
    std::vector<std::string> ids;
    // The answer needs a name of its own: looping directly over read(...)["data"] would leave the
    // loop with a reference into a temporary that is already gone.
    json list = read("/api/performance/corrections");
    for (const json& correction : list["data"]) ids.push_back(correction["id"]);
    return ids;
  }
};

TEST_F(PerformanceApiTest, MetricsGiveEachAdapterItsFinishedRunsAndTheCommandCenterRows) {
  std::string goal = create("/api/goals", {{"title", "Goal"}});
  std::string approved = task_in_review(goal, "claude");
  std::string rejected = task_in_review(goal, "claude");
  // Set by SQL rather than through the approve route; the decisions the rates are built on are
  // inserted by hand below.
  insert("UPDATE tasks SET status = 'approved' WHERE id = '" + approved + "'");
  // r1 takes 60 seconds and r2 120. r3 is still running and carries 999 tokens each way, so
  // counting it by mistake would visibly shift every average and sum.
  insert(
      "INSERT INTO agent_runs (id, task_id, adapter, pipeline_role, status, tokens_in, tokens_out, "
      "started_at,"
      " finished_at) VALUES"
      " ('r1', '" +
      approved +
      "', 'claude', 'implement', 'completed', 100, 50, '2025-01-01T00:00:00.000Z',"
      "  '2025-01-01T00:01:00.000Z'),"
      " ('r2', '" +
      rejected +
      "', 'claude', 'implement', 'failed', 300, 150, '2025-01-01T00:00:00.000Z',"
      "  '2025-01-01T00:02:00.000Z'),"
      " ('r3', '" +
      rejected + "', 'claude', 'implement', 'running', 999, 999, '2025-01-01T00:00:00.000Z', NULL)");
  // One rejection and three approvals, all three for the same task. This tells a rate over
  // decisions, 1/4, from a rate over tasks, which would be 1/2.
  insert(
      "INSERT INTO task_decisions (task_id, decision, adapter, entered_review_at, decided_at) VALUES"
      " ('" +
      rejected +
      "', 'rejected', 'claude', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z'),"
      " ('" +
      approved +
      "', 'approved', 'claude', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z'),"
      " ('" +
      approved +
      "', 'approved', 'claude', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z'),"
      " ('" +
      approved + "', 'approved', 'claude', '2025-01-01T00:00:00.000Z', '2025-01-01T00:00:00.000Z')");
  json metrics = read("/api/performance/metrics");
  // Two finished runs, one completed, give 0.5. The averages are (100 + 300) / 2 = 200 and (50 +
  // 150) / 2 = 100 tokens, and (60000 + 120000) / 2 = 90000 ms.
  EXPECT_EQ(metrics["byAdapter"], (json{{"claude",
                                         {{"adapter", "claude"},
                                          {"totalRuns", 2},
                                          {"completionRate", 0.5},
                                          {"rejectionRate", 0.25},
                                          {"avgTokensIn", 200},
                                          {"avgTokensOut", 100},
                                          {"avgDurationMs", 90000}}}}));
  // The additional pair of braces makes an array holding one object, not an object. The adapter
  // has two tasks, and one of them is approved.
  EXPECT_EQ(metrics["completionByAdapter"],
            (json{{{"adapter", "claude"}, {"total_tasks", 2}, {"completed_tasks", 1}}}));
  // Sums over r1 and r2: 100 + 300 = 400 in and 50 + 150 = 200 out, with nothing from the running
  // r3.
  EXPECT_EQ(metrics["tokensByAdapter"],
            (json{{{"adapter", "claude"}, {"total_tokens_in", 400}, {"total_tokens_out", 200}}}));
}

TEST_F(PerformanceApiTest, CorrectionsAreAddedNewestFirstCheckedAndDeactivated) {
  HttpAnswer added = send(http::verb::post, "/api/performance/corrections",
                          {{"instruction", "  Always use strict mode  "}, {"adapter", "claude"}});
  ASSERT_EQ(added.status, 201u) << added.body;
  json first = added.json();
  // Spaces around the instruction are cut before it is stored; those between the words stay.
  EXPECT_EQ(first["instruction"], "Always use strict mode");
  EXPECT_EQ(first["adapter"], "claude");
  EXPECT_EQ(first["exposure_count"], 0);
  // A correction added by hand has no source task, and the answer says so with an empty string
  // instead of null or a missing key.
  EXPECT_EQ(first["source_task_id"], "");
  std::string second = create("/api/performance/corrections", {{"instruction", "Small commits"}});
  EXPECT_EQ(correction_ids(), (std::vector<std::string>{second, first["id"]}));

  // Blank once trimmed, one character over the limit of 500, an adapter that is not accepted, and
  // no instruction at all.
  const json refused[] = {{{"instruction", "   "}},
                          {{"instruction", std::string(501, 'x')}},
                          {{"instruction", "ok"}, {"adapter", "cursor"}},
                          json::object()};
  for (const json& body : refused) {
    // Adds the body to a failure message, as the four requests are otherwise alike.
    SCOPED_TRACE(body.dump());
    EXPECT_EQ(send(http::verb::post, "/api/performance/corrections", body).status, 400u);
  }
  // Exactly 500 characters still pass. This stores a third correction, which the final count
  // relies on.
  EXPECT_EQ(
      send(http::verb::post, "/api/performance/corrections", {{"instruction", std::string(500, 'x')}}).status,
      201u);

  EXPECT_EQ(send(http::verb::delete_, "/api/performance/corrections/" + second).status, 200u);
  // A correction already deactivated answers like one that never existed, so repeating the delete
  // gives 404.
  EXPECT_EQ(send(http::verb::delete_, "/api/performance/corrections/" + second).status, 404u);
  EXPECT_EQ(send(http::verb::delete_, "/api/performance/corrections/correction-missing").status, 404u);
  // Three were stored and one was deactivated, leaving 2. The first is the oldest, so it comes
  // last.
  EXPECT_EQ(correction_ids().size(), 2u);
  EXPECT_EQ(correction_ids().back(), first["id"]);
}

TEST_F(PerformanceApiTest, ASourceResolvesItsTaskGoalAndReviewComment) {
  std::string goal = create("/api/goals", {{"title", "Checkout"}});
  std::string task = task_in_review(goal, "claude");
  // One insert call carries three statements, so the semicolons between them are needed. The
  // correction names its task but not its goal, and no inserted review has the id review-1.
  insert("UPDATE tasks SET title = 'Pay button' WHERE id = '" + task +
         "';"
         "INSERT INTO task_reviews (task_id, rejection_comment, updated_at) VALUES ('" +
         task +
         "', 'Handle declined cards', '2025-01-01T00:00:00.000Z');"
         "INSERT INTO corrections (id, instruction, source_review_id, source_task_id, exposure_count,"
         " effectiveness_count, created_at) VALUES ('c-1', 'Handle errors', 'review-1', '" +
         task + "', 4, 3, '2025-01-01T00:00:00.000Z')");
  // The comment and the goal are therefore reached through the task, while review-1 is passed on
  // as stored. The two counts are the stored 3 and 4.
  EXPECT_EQ(read("/api/performance/corrections/c-1"),
            (json{{"resolved_review_comment", "Handle declined cards"},
                  {"resolved_task_title", "Pay button"},
                  {"resolved_goal_title", "Checkout"},
                  {"effectiveness_count", 3},
                  {"exposure_count", 4},
                  {"context_trail", {{"review_id", "review-1"}, {"task_id", task}, {"goal_id", goal}}}}));
  EXPECT_EQ(read("/api/performance/corrections/correction-missing", 404)["code"], "NOT_FOUND");
}

TEST_F(PerformanceApiTest, AUseCountsAsEffectiveOnlyWhenItsTaskIsApprovedAtItsFirstReview) {
  std::string goal = create("/api/goals", {{"title", "Goal"}});
  std::string first_time = task_in_review(goal, "claude");
  std::string after_rejection = task_in_review(goal, "claude");
  std::string correction = create("/api/performance/corrections", {{"instruction", "Be careful"}});
  // Records the same correction as used once for each task, so the two tasks' reviews can be told
  // apart by its count alone.
  insert(
      "INSERT INTO correction_uses (correction_id, run_id, task_id) VALUES"
      " ('" +
      correction + "', 'run-1', '" + first_time +
      "'),"
      " ('" +
      correction + "', 'run-2', '" + after_rejection + "')");
  EXPECT_EQ(send(http::verb::post, "/api/tasks/" + after_rejection + "/reject", {{"comment", "No"}}).status,
            200u);
  // Puts the rejected task up for a second review without running an agent again.
  insert("UPDATE tasks SET status = 'awaiting_review' WHERE id = '" + after_rejection + "'");
  EXPECT_EQ(send(http::verb::post, "/api/tasks/" + after_rejection + "/approve").status, 200u);
  // This task did end up approved, but its first review was a rejection, so its use does not
  // count.
  EXPECT_EQ(read("/api/performance/corrections/" + correction)["effectiveness_count"], 0);
  // Here the approval is the first decision, which raises the count to 1 of the two uses.
  EXPECT_EQ(send(http::verb::post, "/api/tasks/" + first_time + "/approve").status, 200u);
  EXPECT_EQ(read("/api/performance/corrections/" + correction)["effectiveness_count"], 1);
}

TEST_F(PerformanceApiTest, RatingsAreListedNewestFirstWithinTheLimit) {
  // With no ratings the answer still has its data key, holding an empty array.
  EXPECT_EQ(read("/api/performance/ratings?limit=20"), (json{{"data", json::array()}}));
  insert(
      "INSERT INTO output_ratings (id, adapter, rating, comment, created_at) VALUES"
      " ('old', 'claude', 4, 'Good', '2025-01-01T00:00:00.000Z'),"
      " ('new', 'gemini', 2, NULL, '2025-02-01T00:00:00.000Z')");
  // With room for one, the rating from February must win over the one from January, so the order
  // is applied before the limit.
  json one = read("/api/performance/ratings?limit=1");
  // The NULL comment arrives as an empty string, so a reader always finds the key.
  EXPECT_EQ(one["data"], (json{{{"id", "new"},
                                {"adapter", "gemini"},
                                {"rating", 2},
                                {"comment", ""},
                                {"created_at", "2025-02-01T00:00:00.000Z"}}}));
  // 100 is the highest limit accepted, and it may exceed the number of rows; 0 and 101 lie just
  // outside the range on either side.
  EXPECT_EQ(read("/api/performance/ratings?limit=100")["data"].size(), 2u);
  for (const char* refused : {"/api/performance/ratings?limit=0", "/api/performance/ratings?limit=101"})
    read(refused, 400);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
