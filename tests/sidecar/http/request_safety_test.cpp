// Requests that try to break the server through what they carry: JSON nested without end, and
// status changes racing each other.
#include <gtest/gtest.h>

#include <barrier>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/sidecar/support/json_requests.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;

class RequestSafetyTest : public ServerTest {
 protected:
  void SetUp() override { start(); }
};

TEST_F(RequestSafetyTest, DeeplyNestedJsonIsRefusedByEveryRoute) {
  constexpr int depth = 100'000;
  const std::string nested =
      R"({"event":"x","detail":)" + std::string(depth, '[') + std::string(depth, ']') + "}";
  struct Target {
    http::verb method;
    const char* path;
  };
  const Target targets[] = {
      {http::verb::post, "/api/telemetry/track"},
      {http::verb::post, "/api/log-debug"},
      {http::verb::patch, "/api/config"},
      {http::verb::patch, "/api/i18n/language"},
      {http::verb::post, "/api/projects"},
      {http::verb::post, "/api/goals"},
      {http::verb::patch, "/api/goals/goal-1"},
      {http::verb::post, "/api/goals/goal-1/pause"},
      {http::verb::post, "/api/tasks"},
      {http::verb::patch, "/api/tasks/task-1"},
      {http::verb::post, "/api/missions"},
      {http::verb::post, "/api/pro/auth/callback"},
      {http::verb::post, "/api/github/credentials"},
  };
  for (const Target& target : targets) {
    SCOPED_TRACE(std::string(http::to_string(target.method)) + " " + target.path);
    HttpAnswer answer = send_request(port(), target.method, target.path, json_headers(), nested);
    EXPECT_EQ(answer.status, 400) << answer.body;
  }
  // And as the JSON payload of a browser's image form.
  HttpAnswer form = send_request(
      port(), http::verb::post, "/api/goals",
      {{"Authorization", "Bearer " + std::string(test_token)},
       {"Content-Type", "multipart/form-data; boundary=b"}},
      "--b\r\nContent-Disposition: form-data; name=\"payload\"\r\n\r\n" + nested + "\r\n--b--\r\n");
  EXPECT_EQ(form.status, 400) << form.body;
  EXPECT_EQ(get("/api/health", bearer()).status, 200);
}

// "done" and "pause" sent together: whichever commits first, a finished goal is never left
// paused, and the events tell the changes in the order they were committed.
TEST_F(RequestSafetyTest, ConcurrentDoneAndPauseNeverLeaveAFinishedGoalPaused) {
  constexpr int pairs = 300;
  std::vector<std::string> goals;
  for (int index = 0; index < pairs; ++index) {
    HttpAnswer created =
        send_json(port(), http::verb::post, "/api/goals", {{"title", "Goal " + std::to_string(index)}});
    ASSERT_EQ(created.status, 201);
    goals.push_back(created.json()["id"]);
  }
  WebSocketClient watcher(port(), bearer());
  ASSERT_EQ(watcher.handshake_status(), 101);

  std::barrier together(2);
  std::thread finishing([&] {
    HttpConnection connection(port());
    for (const std::string& goal : goals) {
      together.arrive_and_wait();
      HttpAnswer answer =
          connection.send(http::verb::patch, "/api/goals/" + goal, json_headers(), R"({"status":"done"})");
      EXPECT_EQ(answer.status, 200);
    }
  });
  HttpConnection connection(port());
  for (const std::string& goal : goals) {
    together.arrive_and_wait();
    HttpAnswer answer =
        connection.send(http::verb::post, "/api/goals/" + goal + "/pause", json_headers(), "");
    // Paused first (then finished), or refused because it had finished.
    EXPECT_TRUE(answer.status == 200 || answer.status == 409) << answer.body;
  }
  finishing.join();

  for (const std::string& goal : goals) {
    EXPECT_EQ(get("/api/goals/" + goal, bearer()).json()["status"], "done") << goal;
  }
  // The last event each goal sent names the status it ended in.
  std::map<std::string, std::string> last_status;
  std::size_t finished = 0;
  while (finished < goals.size()) {
    auto text = watcher.receive_text_within(std::chrono::seconds(10));
    ASSERT_TRUE(text);
    nlohmann::json event = nlohmann::json::parse(*text);
    if (event["type"] == "goal:complete") ++finished;
    if (event["type"] == "goal:stage_changed") last_status[event["goalId"]] = event["status"];
  }
  // An event sent out of order could still be on its way.
  while (auto late = watcher.receive_text_within(std::chrono::milliseconds(200))) {
    nlohmann::json event = nlohmann::json::parse(*late);
    if (event["type"] == "goal:stage_changed") last_status[event["goalId"]] = event["status"];
  }
  for (const std::string& goal : goals) EXPECT_EQ(last_status[goal], "done") << goal;
}

}  // namespace
}  // namespace kestrune::sidecar::testing
