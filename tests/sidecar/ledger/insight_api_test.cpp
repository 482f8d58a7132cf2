// What the status rail and the insight views read: the time still needed for the active goals,
// the plans with their steps, and a project's share of unreviewed agent-written lines.
#include <gtest/gtest.h>

#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;

class InsightApiTest : public ServerTest {
 protected:
  void SetUp() override { start(); }

  json read(std::string_view target, unsigned expected = 200) {
    HttpAnswer answer = get(target, bearer());
    EXPECT_EQ(answer.status, expected) << target << ": " << answer.body;
    return answer.json();
  }
  std::string create(std::string_view target, const json& body) {
    HttpAnswer answer = send_json(port(), http::verb::post, target, body);
    EXPECT_EQ(answer.status, 201) << target << ": " << answer.body;
    return answer.json()["id"];
  }
  std::string goal(const std::string& status, const std::optional<std::string>& project = std::nullopt) {
    json body = {{"title", "Goal"}};
    if (project) body["projectId"] = *project;
    std::string id = create("/api/goals", body);
    if (status != "pending") {
      EXPECT_EQ(send_json(port(), http::verb::patch, "/api/goals/" + id, {{"status", status}}).status, 200);
    }
    return id;
  }
  std::string task(const std::string& goal_id, const std::string& status) {
    std::string id = create("/api/tasks", {{"goalId", goal_id}, {"title", "Task"}});
    // Set in place: going through "running" would start agent runs of a length the test cannot choose.
    insert("UPDATE tasks SET status = '" + status + "' WHERE id = '" + id + "'");
    return id;
  }
  std::vector<std::string> ids(const json& list) {
    std::vector<std::string> found;
    for (const json& record : list["data"]) found.push_back(record["id"]);
    return found;
  }
};

TEST_F(InsightApiTest, TimeToBuildSpreadsTheAverageRunOverTheWorkLeftOfActiveGoalsAndThePool) {
  EXPECT_EQ(read("/api/pool/ttb"), json::object());

  std::string running = goal("running");
  std::string paused = goal("paused");
  std::string to_do = task(running, "pending");
  std::string in_progress = task(running, "running");
  std::string finished = task(running, "done");
  std::string waiting = task(paused, "pending");
  create("/api/tasks", {{"title", "Without a goal"}});
  // Work is left, but no run has finished to tell how long work takes.
  EXPECT_EQ(read("/api/pool/ttb"), json::object());

  insert(
      "INSERT INTO agent_runs (id, task_id, adapter, pipeline_role, status, started_at, finished_at) VALUES"
      " ('run-1', '" +
      finished +
      "', 'claude', 'implement', 'done',"
      "  '2025-01-01T10:00:00.000Z', '2025-01-01T10:01:00.000Z'),"
      " ('run-2', '" +
      finished +
      "', 'claude', 'implement', 'approved',"
      "  '2025-01-01T11:00:00.000Z', '2025-01-01T11:02:00.000Z'),"
      // Stopped by a cancel: its length says nothing about the work.
      " ('run-3', '" +
      waiting +
      "', 'gemini', 'implement', 'error',"
      "  '2025-01-01T00:00:00.000Z', '2025-01-01T10:00:00.000Z'),"
      " ('run-4', '" +
      in_progress + "', 'claude', 'implement', 'running', '2025-01-01T12:00:00.000Z', NULL)");
  // 90 s on average, two tasks of the running goal to do (the paused goal's and the loose one do
  // not count), spread over five slots.
  EXPECT_EQ(read("/api/pool/ttb"), (json{{"totalRemainingMs", 36000}}));

  insert("UPDATE tasks SET status = 'awaiting_review' WHERE id IN ('" + to_do + "', '" + in_progress + "')");
  EXPECT_EQ(read("/api/pool/ttb"), json::object());
}

TEST_F(InsightApiTest, PlansAreListedNewestFirstWithTheirStepsAndTheTotalOfEveryMatch) {
  EXPECT_EQ(read("/api/plans"), (json{{"data", json::array()}, {"total", 0}}));
  insert(
      "INSERT INTO plans (id, title, status, created_at) VALUES"
      " ('plan-old', 'Checkout', 'active', '2025-01-01T00:00:00.000Z'),"
      " ('plan-done', 'Search', 'completed', '2025-02-01T00:00:00.000Z'),"
      " ('plan-new', 'Billing', 'active', '2025-03-01T00:00:00.000Z'),"
      " ('plan-failed', 'Export', 'failed', '2025-04-01T00:00:00.000Z');"
      "INSERT INTO plan_steps (id, plan_id, step_order, title, description, status, promoted_to_goal_id) "
      "VALUES"
      " ('step-2', 'plan-old', 2, 'Pay', NULL, 'pending', NULL),"
      " ('step-1', 'plan-old', 1, 'Cart', 'Keep the cart', 'completed', 'goal-9'),"
      " ('step-3', 'plan-done', 1, 'Index', NULL, 'skipped', NULL);");

  json all = read("/api/plans");
  EXPECT_EQ(ids(all), (std::vector<std::string>{"plan-failed", "plan-new", "plan-done", "plan-old"}));
  EXPECT_EQ(all["total"], 4);
  EXPECT_EQ(all["data"][1]["steps"], json::array());
  const json checkout = {{"id", "plan-old"},
                         {"title", "Checkout"},
                         {"status", "active"},
                         {"created_at", "2025-01-01T00:00:00.000Z"},
                         {"steps",
                          {{{"id", "step-1"},
                            {"step_order", 1},
                            {"title", "Cart"},
                            {"description", "Keep the cart"},
                            {"status", "completed"},
                            {"promoted_to_goal_id", "goal-9"}},
                           {{"id", "step-2"},
                            {"step_order", 2},
                            {"title", "Pay"},
                            {"description", nullptr},
                            {"status", "pending"},
                            {"promoted_to_goal_id", nullptr}}}}};
  EXPECT_EQ(all["data"][3], checkout);
  EXPECT_EQ(read("/api/plans/plan-old"), checkout);

  // The status rail asks for one active plan and reads the total of all of them.
  json first_active = read("/api/plans?status=active&limit=1");
  EXPECT_EQ(ids(first_active), std::vector<std::string>{"plan-new"});
  EXPECT_EQ(first_active["total"], 2);
  EXPECT_EQ(ids(read("/api/plans?status=active&limit=5")),
            (std::vector<std::string>{"plan-new", "plan-old"}));
  EXPECT_EQ(read("/api/plans?status=archived")["total"], 0);

  EXPECT_EQ(read("/api/plans/plan-missing", 404)["code"], "NOT_FOUND");
  for (const char* refused : {"/api/plans?status=paused", "/api/plans?status=", "/api/plans?limit=0",
                              "/api/plans?limit=501", "/api/plans?limit=two", "/api/plans/bad%20id"}) {
    SCOPED_TRACE(refused);
    read(refused, 400);
  }
}

TEST_F(InsightApiTest, TheDarkCodeRatioIsTheShareOfAgentLinesNotYetAppliedAfterReview) {
  fs::create_directories(folder_.path() / "shop");
  fs::create_directories(folder_.path() / "blog");
  std::string shop =
      create("/api/projects", {{"name", "shop"}, {"directory", (folder_.path() / "shop").string()}});
  std::string blog =
      create("/api/projects", {{"name", "blog"}, {"directory", (folder_.path() / "blog").string()}});
  const json nothing = {{"ratio", 0}, {"darkLines", 0}, {"totalLines", 0}};
  EXPECT_EQ(read("/api/dark-code/ratio?projectId=" + shop), nothing);

  std::string cart = goal("running", shop);
  std::string search = goal("running", shop);
  std::string posts = goal("running", blog);
  insert(
      "INSERT INTO sandboxes (id, goal_id, label, status, lines_added, created_at) VALUES"
      " ('sb-1', '" +
      cart +
      "', 'Cart', 'applied', 100, '2025-01-01T00:00:00.000Z'),"
      " ('sb-2', '" +
      cart +
      "', 'Cart again', 'reviewing', 30, '2025-01-02T00:00:00.000Z'),"
      " ('sb-3', '" +
      search +
      "', 'Search', 'active', 20, '2025-01-03T00:00:00.000Z'),"
      " ('sb-4', '" +
      search +
      "', 'Thrown away', 'discarded', 500, '2025-01-04T00:00:00.000Z'),"
      " ('sb-5', '" +
      posts + "', 'Posts', 'reviewing', 999, '2025-01-05T00:00:00.000Z')");

  json shop_ratio = read("/api/dark-code/ratio?projectId=" + shop);
  EXPECT_EQ(shop_ratio["darkLines"], 50);
  EXPECT_EQ(shop_ratio["totalLines"], 150);
  EXPECT_DOUBLE_EQ(shop_ratio["ratio"].get<double>(), 1.0 / 3.0);
  EXPECT_EQ(read("/api/dark-code/ratio?projectId=" + blog),
            (json{{"ratio", 1}, {"darkLines", 999}, {"totalLines", 999}}));

  // Without run diffs to read, the breakdowns have nothing to show beyond the totals.
  EXPECT_EQ(read("/api/dark-code/by-file?projectId=" + shop), (json{{"files", json::array()}}));
  EXPECT_EQ(read("/api/dark-code/by-adapter?projectId=" + shop), (json{{"adapters", json::array()}}));
  json trend = read("/api/dark-code/trend?projectId=" + shop + "&days=7")["trend"];
  ASSERT_EQ(trend.size(), 7u);
  EXPECT_EQ(trend.back()["darkLines"], 50);
  for (const char* refused : {"&days=0", "&days=91", "&days=x"})
    read("/api/dark-code/trend?projectId=" + shop + refused, 400);
  read("/api/dark-code/by-file?projectId=" + shop + "&limit=0", 400);

  EXPECT_EQ(read("/api/dark-code/ratio", 400)["code"], "BAD_REQUEST");
  EXPECT_EQ(read("/api/dark-code/ratio?projectId=bad%20id", 400)["code"], "INVALID_ID");
  EXPECT_EQ(read("/api/dark-code/ratio?projectId=project-missing", 404)["code"], "NOT_FOUND");
}

}  // namespace
}  // namespace kestrune::sidecar::testing
