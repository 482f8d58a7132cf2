// The agent pool's limits: which changes are taken and which refused, and that the taken ones
// last across a restart and are what the pool reports.
#include <gtest/gtest.h>

#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;

class PoolLimitsApiTest : public ServerTest {
 protected:
  HttpAnswer change(const json& body) {
    return send_json(port(), http::verb::patch, "/api/pool/config", body);
  }
  // Uses EXPECT because gtest's ASSERT macros need a void function; after a wrong status the body
  // is still parsed and returned.
  json status() {
    HttpAnswer answer = get("/api/pool/status", bearer());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json();
  }
  // The old server is destroyed before start() runs, so limits read afterwards cannot come from
  // its memory.
  void restart() {
    server_.reset();
    start();
  }
};

// The concurrent limit must appear under both spellings with the same value, while the per-goal
// limit is checked in snake case only.
void expect_limits(const json& pool, int max_concurrent, int max_per_goal) {
  EXPECT_EQ(pool["max_concurrent"], max_concurrent) << pool.dump();
  EXPECT_EQ(pool["maxConcurrent"], max_concurrent) << pool.dump();
  EXPECT_EQ(pool["max_per_goal"], max_per_goal) << pool.dump();
}

TEST_F(PoolLimitsApiTest, TakesWholeNumbersWithinTheirRangesAndRefusesEverythingElse) {
  // A refused row repeats the limits of the row above it, so inserting or reordering rows means
  // recomputing those after it. The first row's 3 per goal is the starting value, not yet changed.
  struct Case {
    const char* name;
    json body;
    int status;
    int max_concurrent;  // as the pool reports it afterwards
    int max_per_goal;
  };
  // Each case starts from the limits the one before left.
  const std::vector<Case> cases = {
      {"fewest runs", {{"maxConcurrent", 1}}, 200, 1, 3},
      {"most runs", {{"maxConcurrent", 20}}, 200, 20, 3},
      {"one past most runs", {{"maxConcurrent", 21}}, 400, 20, 3},
      {"no runs", {{"maxConcurrent", 0}}, 400, 20, 3},
      {"fewest per goal", {{"maxPerGoal", 1}}, 200, 20, 1},
      {"most per goal", {{"maxPerGoal", 10}}, 200, 20, 10},
      {"one past most per goal", {{"maxPerGoal", 11}}, 400, 20, 10},
      {"none per goal", {{"maxPerGoal", 0}}, 400, 20, 10},
      {"null", {{"maxConcurrent", nullptr}}, 400, 20, 10},
      {"text", {{"maxPerGoal", "4"}}, 400, 20, 10},
      {"fraction", {{"maxConcurrent", 7.5}}, 400, 20, 10},
      {"unknown key", {{"maxRuns", 4}}, 400, 20, 10},
      {"unknown key beside a good one", {{"maxConcurrent", 4}, {"max_per_goal", 2}}, 400, 20, 10},
      {"nothing to change", json::object(), 400, 20, 10},
      {"not an object", json::array({4}), 400, 20, 10},
      {"both at once", {{"maxConcurrent", 7}, {"maxPerGoal", 2}}, 200, 7, 2},
  };
  start();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    HttpAnswer answer = change(test.body);
    EXPECT_EQ(answer.status, test.status) << answer.body;
    if (test.status == 200) {
      expect_limits(answer.json(), test.max_concurrent, test.max_per_goal);
    } else {
      EXPECT_TRUE(answer.json()["error"].is_string()) << answer.body;
    }
    // Read back after refusals too, to show that nothing was half applied: maxConcurrent 4 sent
    // beside the unknown max_per_goal must leave 20 and 10, not 4 and 10.
    expect_limits(status(), test.max_concurrent, test.max_per_goal);
  }
}

TEST_F(PoolLimitsApiTest, TakenLimitsLastAcrossARestart) {
  start();
  // Pins the starting limits, so the 9 and 4 expected after the restart cannot be mistaken for
  // defaults.
  expect_limits(status(), 5, 3);
  // Sent as two requests, so the second must also keep the 9 that the first one set.
  ASSERT_EQ(change({{"maxConcurrent", 9}}).status, 200);
  ASSERT_EQ(change({{"maxPerGoal", 4}}).status, 200);
  restart();
  expect_limits(status(), 9, 4);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
