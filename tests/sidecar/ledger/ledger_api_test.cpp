// The ledger's figures over one hand-checked fixture of runs, tasks, goals, review decisions and
// missions, with records just before the period that must not count.
#include <gtest/gtest.h>

#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;

constexpr std::string_view since = "2025-06-01T00:00:00.000Z";

class LedgerApiTest : public ServerTest {
 protected:
  void SetUp() override { start(); }

  json read(std::string_view path, unsigned expected = 200) {
    std::string target = std::string(path) + "?since=" + std::string(since);
    HttpAnswer answer = get(target, bearer());
    EXPECT_EQ(answer.status, expected) << target << ": " << answer.body;
    return answer.json();
  }
  std::string create(std::string_view target, const json& body) {
    HttpAnswer answer = send_json(port(), http::verb::post, target, body);
    EXPECT_EQ(answer.status, 201) << target << ": " << answer.body;
    return answer.json()["id"];
  }
  std::string goal(const std::string& title, const std::string& created, const std::string& done) {
    std::string id = create("/api/goals", {{"title", title}});
    insert("UPDATE goals SET status = 'done', created_at = '" + created + "', updated_at = '" + done +
           "' WHERE id = '" + id + "'");
    return id;
  }
  std::string task(const std::string& goal_id, const std::string& adapter, const std::string& verify) {
    std::string id = create("/api/tasks", {{"goalId", goal_id}, {"title", "Task " + adapter}});
    insert("UPDATE tasks SET assigned_adapter = '" + adapter + "', status = 'approved', verify_json = " +
           (verify.empty() ? "NULL" : "'{\"overall\": \"" + verify + "\"}'") + " WHERE id = '" + id + "'");
    return id;
  }
  static std::string run(const std::string& id, const std::string& task, const std::string& goal,
                         const std::string& adapter, const std::string& role, const std::string& status,
                         int tokens_in, int tokens_out, const std::string& started,
                         const std::string& finished) {
    return "('" + id + "', " + (task.empty() ? "NULL" : "'" + task + "'") + ", " +
           (goal.empty() ? "NULL" : "'" + goal + "'") + ", '" + adapter + "', '" + role + "', '" + status +
           "', " + std::to_string(tokens_in) + ", " + std::to_string(tokens_out) + ", '" + started + "', '" +
           finished + "')";
  }

  // Goals Cart (4 h to done) and Search (2 h); an older goal done before the period.
  void fixture() {
    std::string cart = goal("Cart", "2025-06-01T00:00:00.000Z", "2025-06-01T04:00:00.000Z");
    std::string search = goal("Search", "2025-06-02T00:00:00.000Z", "2025-06-02T02:00:00.000Z");
    std::string old_goal = goal("Old", "2025-05-01T00:00:00.000Z", "2025-05-31T23:59:59.999Z");
    cart_ = cart;
    search_ = search;
    std::string first = task(cart, "claude", "pass");
    std::string second = task(cart, "gemini", "fail");
    std::string third = task(search, "claude", "");
    std::string old_task = task(old_goal, "gemini", "pass");
    most_expensive_title_ = "Task claude";
    insert(
        "INSERT INTO agent_runs (id, task_id, goal_id, adapter, pipeline_role, status, tokens_in, tokens_out,"
        " started_at, finished_at) VALUES " +
        run("r1", first, "", "claude", "implement", "failed", 100, 50, "2025-06-01T01:00:00.000Z",
            "2025-06-01T01:01:00.000Z") +
        ", " +
        run("r2", first, "", "claude", "implement", "completed", 300, 150, "2025-06-01T02:00:00.000Z",
            "2025-06-01T02:02:00.000Z") +
        ", " +
        run("r3", second, "", "gemini", "implement", "completed", 200, 100, "2025-06-01T03:00:00.000Z",
            "2025-06-01T03:03:00.000Z") +
        ", " +
        run("r4", third, "", "claude", "verify", "completed", 50, 50, "2025-06-01T04:00:00.000Z",
            "2025-06-01T04:00:30.000Z") +
        ", " +
        // Just before the period.
        run("r5", old_task, "", "gemini", "implement", "completed", 9999, 9999, "2025-05-31T23:59:59.999Z",
            "2025-06-01T00:10:00.000Z") +
        ", " +
        run("r6", "", search, "claude", "spec", "completed", 40, 10, "2025-06-01T05:00:00.000Z",
            "2025-06-01T05:00:10.000Z") +
        ", " +
        // An agent the price table does not know.
        run("r7", "", "", "local-model", "mission", "completed", 10, 0, "2025-06-01T06:00:00.000Z",
            "2025-06-01T06:00:01.000Z"));
    insert(
        "INSERT INTO task_decisions (task_id, decision, adapter, entered_review_at, decided_at) VALUES"
        " ('" +
        third +
        "', 'rejected', 'claude', '2025-05-31T11:00:00.000Z', '2025-05-31T12:00:00.000Z'),"
        " ('" +
        first +
        "', 'approved', 'claude', '2025-06-01T02:02:00.000Z', '2025-06-01T02:12:00.000Z'),"
        " ('" +
        second +
        "', 'rejected', 'gemini', '2025-06-01T03:03:00.000Z', '2025-06-01T03:05:00.000Z'),"
        " ('" +
        second +
        "', 'approved', 'gemini', '2025-06-01T04:00:00.000Z', '2025-06-01T04:10:00.000Z'),"
        " ('" +
        third + "', 'approved', 'claude', '2025-06-01T05:00:00.000Z', '2025-06-01T05:01:00.000Z')");
    insert(
        "INSERT INTO missions (id, intent, assigned_adapter, mode, status, auto_model, optimization_strategy,"
        " tokens_in, tokens_out, sandbox_write, context_inherited, created_at) VALUES"
        " ('m1', 'Explain', 'claude', 'ask', 'complete', 0, 'balanced', 100, 50, 0, 0, "
        "'2025-06-01T07:00:00.000Z'),"
        " ('m2', 'Explain', 'claude', 'ask', 'failed', 0, 'balanced', 10, 0, 0, 0, "
        "'2025-06-01T08:00:00.000Z'),"
        " ('m3', 'Explain', 'gemini', 'ask', 'complete', 0, 'balanced', 5, 5, 0, 0, "
        "'2025-06-01T09:00:00.000Z'),"
        " ('m0', 'Explain', 'codex', 'ask', 'complete', 0, 'balanced', 7, 7, 0, 0, "
        "'2025-05-31T23:59:59.999Z')");
  }

  std::string cart_, search_, most_expensive_title_;
};

TEST_F(LedgerApiTest, TheSummaryCountsTheRunsAndMissionsOfThePeriodOnly) {
  fixture();
  json summary = read("/api/ledger");
  EXPECT_EQ(summary["totalTokensToday"], 1060);
  EXPECT_EQ(summary["byAdapter"], (json{{"claude", 750}, {"gemini", 300}, {"local-model", 10}}));
  // claude 490 in, 260 out at 3 and 15 dollars; gemini 200 and 100 at 1.25 and 10; local-model unpriced.
  EXPECT_EQ(summary["estimatedCost"], "$0.01");
  EXPECT_EQ(summary["mostExpensiveTask"], (json{{"title", most_expensive_title_}, {"tokens", 600}}));
  EXPECT_EQ(summary["missions"], (json{{"total", 3},
                                       {"completed", 2},
                                       {"totalTokens", 170},
                                       {"byAdapter",
                                        {{{"adapter", "claude"}, {"count", 2}, {"tokens", 160}},
                                         {{"adapter", "gemini"}, {"count", 1}, {"tokens", 10}}}}}));
}

TEST_F(LedgerApiTest, MetricsAreComputedFromRunsDecisionsAndVerificationReports) {
  fixture();
  json metrics = read("/api/ledger/metrics");
  const json& economics = metrics["economics"];
  EXPECT_EQ(economics["tokensPerTask"], 333);  // 1000 task tokens over three tasks
  EXPECT_DOUBLE_EQ(economics["retryTokenOverhead"].get<double>(), 0.45);
  EXPECT_EQ(economics["preflightCostRatio"], 0);
  EXPECT_EQ(economics["compactionTokenOverhead"], 0);
  EXPECT_NEAR(economics["costPerAdapter"]["claude"]["cost"].get<double>(), 0.00537, 1e-12);
  EXPECT_NEAR(economics["costPerAdapter"]["gemini"]["cost"].get<double>(), 0.00125, 1e-12);
  EXPECT_EQ(economics["costPerAdapter"]["local-model"], json::object());

  const json& velocity = metrics["velocity"];
  EXPECT_DOUBLE_EQ(velocity["goalLeadTimeHours"].get<double>(), 3.0);
  EXPECT_EQ(velocity["hitlReviewTimeP50"], 360);  // 60, 120, 600, 600 seconds
  EXPECT_DOUBLE_EQ(velocity["firstAttemptCompletionRate"].get<double>(), 2.0 / 3.0);
  double utilisation = velocity["parallelUtilization"].get<double>();
  EXPECT_GT(utilisation, 0);
  EXPECT_LT(utilisation, 0.001);  // seven short runs over more than a year of five slots
  EXPECT_EQ(velocity["stageDurationP50"],
            (json{{"implement", 120000}, {"verify", 30000}, {"spec", 10000}, {"mission", 1000}}));

  const json& quality = metrics["quality"];
  EXPECT_DOUBLE_EQ(quality["firstPassApprovalRate"].get<double>(), 0.5);
  EXPECT_DOUBLE_EQ(quality["verifyPassRate"].get<double>(), 0.5);
  EXPECT_EQ(quality["retryDistribution"], (json{{"one", 2}, {"two", 1}, {"threePlus", 0}}));
  EXPECT_EQ(quality["rejectionRateByAdapter"], (json{{"claude", 0}, {"gemini", 0.5}}));

  std::vector<std::string> insight_ids;
  json insights = read("/api/ledger/insights");
  for (const json& insight : insights["data"]) insight_ids.push_back(insight["id"]);
  EXPECT_EQ(insight_ids, (std::vector<std::string>{"retry-overhead-high", "verify-pass-low"}));
}

TEST_F(LedgerApiTest, SpendByGoalStageAndAdapterWithPricesAndCacheFigures) {
  fixture();
  EXPECT_EQ(read("/api/ledger/by-goal"),
            (json{{"data",
                   {{{"goal_id", cart_}, {"title", "Cart"}, {"tokens", 900}},
                    {{"goal_id", search_}, {"title", "Search"}, {"tokens", 150}}}}}));
  EXPECT_EQ(read("/api/ledger/by-stage"), (json{{"data",
                                                 {{{"stage", "implement"}, {"tokens", 900}},
                                                  {{"stage", "verify"}, {"tokens", 100}},
                                                  {{"stage", "spec"}, {"tokens", 50}},
                                                  {{"stage", "mission"}, {"tokens", 10}}}}}));
  json cost = read("/api/ledger/cost");
  EXPECT_EQ(cost["byAdapter"]["local-model"], (json{{"tokens", 10}}));
  EXPECT_EQ(cost["byAdapter"]["gemini"]["tokens"], 300);
  EXPECT_EQ(cost["pricing"]["claude"], (json{{"inputPer1M", 3}, {"outputPer1M", 15}}));
  json efficiency = read("/api/ledger/efficiency");
  EXPECT_EQ(efficiency["overall"], (json{{"cacheHitRatio", 0},
                                         {"estimatedSavings", "$0.00"},
                                         {"totalCacheReadTokens", 0},
                                         {"totalInputTokens", 700}}));
  EXPECT_EQ(efficiency["byAdapter"]["gemini"], (json{{"cacheHitRatio", 0}}));
}

TEST_F(LedgerApiTest, ACostTheToolReportedStandsForItsRunAndCacheTokensCountAsCacheFigures) {
  struct Run {
    std::int64_t tokens_in, tokens_out, cache_read, cache_write;
    std::optional<double> reported_cost;
  };
  struct Case {
    std::string adapter;
    std::vector<Run> runs;
    std::optional<double> cost;  // none: no run's cost is known
    double cache_hit_ratio;
  };
  // At the shipped prices: claude 3 and 15 dollars a million in and out, codex 1.1 and 4.4, gemini
  // 1.25 and 10; cache reads at a tenth of the input price, cache writes at 1.25 times it.
  const Case cases[] = {
      // The first run's own price stands (its estimate would be 7.275); the second is estimated.
      {"claude",
       {{1'000'000, 100'000, 3'000'000, 500'000, 2.5}, {1'000'000, 100'000, 0, 0, {}}},
       7.0,
       3.0 / 5.5},
      {"codex", {{2'000'000, 200'000, 6'000'000, 0, {}}}, 3.74, 0.75},
      {"gemini", {{400'000, 0, 0, 800'000, {}}}, 1.75, 0.0},
      // An agent the table does not price: what its tool reported is all there is.
      {"local-model", {{10, 5, 0, 0, 0.25}}, 0.25, 0.0},
      {"other-model", {{20, 0, 0, 0, {}}}, std::nullopt, 0.0},
  };
  int count = 0;
  for (const Case& test : cases) {
    for (const Run& run : test.runs) {
      insert(
          "INSERT INTO agent_runs (id, adapter, pipeline_role, status, tokens_in, tokens_out,"
          " cache_read_tokens, cache_write_tokens, reported_cost_usd, started_at, finished_at) VALUES "
          "('run-" +
          std::to_string(++count) + "', '" + test.adapter + "', 'mission', 'completed', " +
          std::to_string(run.tokens_in) + ", " + std::to_string(run.tokens_out) + ", " +
          std::to_string(run.cache_read) + ", " + std::to_string(run.cache_write) + ", " +
          (run.reported_cost ? std::to_string(*run.reported_cost) : "NULL") +
          ", '2025-06-01T01:00:00.000Z', '2025-06-01T01:01:00.000Z')");
    }
  }
  json cost = read("/api/ledger/cost")["byAdapter"];
  json cost_per_adapter = read("/api/ledger/metrics")["economics"]["costPerAdapter"];
  json efficiency = read("/api/ledger/efficiency");
  for (const Case& test : cases) {
    SCOPED_TRACE(test.adapter);
    std::int64_t tokens = 0;
    for (const Run& run : test.runs) tokens += run.tokens_in + run.tokens_out;
    EXPECT_EQ(cost[test.adapter]["tokens"], tokens);
    if (test.cost) {
      EXPECT_NEAR(cost[test.adapter]["cost"].get<double>(), *test.cost, 1e-9);
      EXPECT_NEAR(cost_per_adapter[test.adapter]["cost"].get<double>(), *test.cost, 1e-9);
    } else {
      EXPECT_FALSE(cost[test.adapter].contains("cost"));
      EXPECT_EQ(cost_per_adapter[test.adapter], json::object());
    }
    EXPECT_NEAR(efficiency["byAdapter"][test.adapter]["cacheHitRatio"].get<double>(), test.cache_hit_ratio,
                1e-12);
  }
  EXPECT_EQ(read("/api/ledger")["estimatedCost"], "$12.74");
  const json& overall = efficiency["overall"];
  EXPECT_EQ(overall["totalCacheReadTokens"], 9'000'000);
  // Every input token, read from a cache or not: 5.5 M of claude's, 8 M of codex's, 1.2 M of gemini's.
  EXPECT_EQ(overall["totalInputTokens"], 14'700'030);
  EXPECT_NEAR(overall["cacheHitRatio"].get<double>(), 9'000'000.0 / 14'700'030.0, 1e-12);
  // The cache reads at the full input price less what they cost: claude's 8.10, codex's 5.94.
  EXPECT_EQ(overall["estimatedSavings"], "$14.04");
}

TEST_F(LedgerApiTest, ThePriceTableIsReadFromTheDataFolder) {
  fixture();
  write_file(data_folder() / "prices.json", R"({"local-model": {"inputPer1M": 1000000, "outputPer1M": 0}})");
  // The demo agent asks no model service: its runs cost nothing, whatever the table holds.
  insert(
      "INSERT INTO agent_runs (id, task_id, goal_id, adapter, pipeline_role, status, tokens_in, tokens_out,"
      " started_at, finished_at) VALUES " +
      run("r8", "", "", "demo", "mission", "completed", 300, 90, "2025-06-01T07:00:00.000Z",
          "2025-06-01T07:00:01.000Z"));
  json cost = read("/api/ledger/cost");
  EXPECT_EQ(cost["byAdapter"]["local-model"], (json{{"tokens", 10}, {"cost", 10}}));
  EXPECT_EQ(cost["byAdapter"]["claude"], (json{{"tokens", 750}}));
  EXPECT_EQ(cost["byAdapter"]["demo"], (json{{"tokens", 390}, {"cost", 0}}));
  EXPECT_EQ(cost["pricing"], (json{{"local-model", {{"inputPer1M", 1000000}, {"outputPer1M", 0}}}}));
}

TEST_F(LedgerApiTest, AnEmptyPeriodAnswersZerosAndEmptyListsWithoutMadeUpFigures) {
  json metrics = read("/api/ledger/metrics");
  EXPECT_FALSE(metrics["velocity"].contains("goalLeadTimeHours"));
  EXPECT_FALSE(metrics["velocity"].contains("hitlReviewTimeP50"));
  EXPECT_EQ(metrics["quality"]["retryDistribution"], (json{{"one", 0}, {"two", 0}, {"threePlus", 0}}));
  EXPECT_EQ(read("/api/ledger/insights"), (json{{"data", json::array()}}));
  json summary = read("/api/ledger");
  EXPECT_EQ(summary["totalTokensToday"], 0);
  EXPECT_FALSE(summary.contains("mostExpensiveTask"));
  EXPECT_EQ(summary["missions"]["total"], 0);
}

TEST_F(LedgerApiTest, SinceMustBeAnIsoTime) {
  for (std::string_view target : {"/api/ledger", "/api/ledger/metrics?since=yesterday",
                                  "/api/ledger/cost?since=2025-06-01", "/api/ledger/by-goal?since="}) {
    SCOPED_TRACE(target);
    HttpAnswer answer = get(target, bearer());
    EXPECT_EQ(answer.status, 400u);
    EXPECT_EQ(answer.json()["code"], "BAD_REQUEST");
  }
}

TEST_F(LedgerApiTest, ReviewDecisionsAreKeptWithTheirWaitForTheLedger) {
  std::string goal_id = create("/api/goals", {{"title", "Goal"}});
  std::string approved = create("/api/tasks", {{"goalId", goal_id}, {"title", "One"}});
  std::string rejected = create("/api/tasks", {{"goalId", goal_id}, {"title", "Two"}});
  insert(
      "UPDATE tasks SET status = 'awaiting_review', hitl_tier = 'notify', updated_at = "
      "'2025-06-01T00:00:00.000Z'"
      " WHERE id IN ('" +
      approved + "', '" + rejected + "')");
  // The demo agent stood in for the assigned CLI on the rejected task: the rejection is its own.
  insert("UPDATE tasks SET assigned_adapter = 'claude' WHERE id IN ('" + approved + "', '" + rejected + "')");
  insert(
      "INSERT INTO agent_runs (id, task_id, goal_id, adapter, pipeline_role, status, tokens_in, tokens_out,"
      " started_at, finished_at) VALUES " +
      run("demo-run", rejected, goal_id, "demo", "implement", "completed", 10, 10, "2025-06-01T00:00:00.000Z",
          "2025-06-01T00:00:01.000Z"));
  EXPECT_EQ(send_json(port(), http::verb::post, "/api/tasks/" + approved + "/approve", json::object()).status,
            200);
  EXPECT_EQ(
      send_json(port(), http::verb::post, "/api/tasks/" + rejected + "/reject", {{"comment", "Not yet"}})
          .status,
      200);
  json quality = read("/api/ledger/metrics")["quality"];
  EXPECT_DOUBLE_EQ(quality["firstPassApprovalRate"].get<double>(), 0.5);
  EXPECT_EQ(quality["rejectionRateByAdapter"], (json{{"claude", 0.0}, {"demo", 1.0}}));
  EXPECT_GT(read("/api/ledger/metrics")["velocity"]["hitlReviewTimeP50"].get<std::int64_t>(), 0);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
