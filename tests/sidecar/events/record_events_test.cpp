// Changes of stored records reach every /ws client as the live events the front end listens for.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;

// One client listens for the whole test. A test changes something through call and then asks
// events() for what has arrived since it last asked.
class RecordEventsTest : public ServerTest {
 protected:
  void SetUp() override {
    EventStreamSettings stream;
    stream.ping_interval = std::chrono::hours(1);  // no ping among the events
    start({}, {}, stream);
    client_ = std::make_unique<WebSocketClient>(port(), bearer());
    ASSERT_EQ(client_->handshake_status(), 101);
    // The pong shows that the connection is being served, so the first change of a test can't be
    // announced before anyone listens.
    client_->send_text(R"({"type":"ping"})");
    ASSERT_EQ(json::parse(client_->receive_text())["type"], "pong");
  }

  // Any status below 300 will do, since creating and changing answer differently; a refusal is
  // reported with its body.
  json call(http::verb method, std::string_view target, const json& body = json::object()) {
    HttpAnswer answer = send_json(port(), method, target, body);
    EXPECT_LT(answer.status, 300u) << target << ": " << answer.body;
    return answer.json();
  }

  // Every event up to the pong that answers a ping sent now.
  std::vector<json> events() {
    // The ping acts as a marker: events already queued on the socket arrive before its pong, so
    // the loop knows where to stop without a timeout. This is also how a test can show that
    // nothing was announced.
    client_->send_text(R"({"type":"ping"})");
    std::vector<json> received;
    for (;;) {
      json message = json::parse(client_->receive_text());
      if (message["type"] == "pong") return received;
      // The timestamp differs on every run, so it is only checked to be a string and then removed;
      // the rest can be compared exactly.
      EXPECT_TRUE(message["ts"].is_string()) << message.dump();
      message.erase("ts");
      received.push_back(std::move(message));
    }
  }

  std::unique_ptr<WebSocketClient> client_;
};

TEST_F(RecordEventsTest, TaskChangesAnnounceStatusRunsAndReviews) {
  json task = call(http::verb::post, "/api/tasks", {{"title", "Add login"}, {"hitlTier", "notify"}});
  std::string id = task["id"];
  EXPECT_EQ(
      events(),
      (std::vector<json>{
          {{"type", "task:status_changed"}, {"taskId", id}, {"goalId", nullptr}, {"status", "pending"}}}));

  // Setting the status to running also opens a run, and that run is announced before the task's
  // own change.
  call(http::verb::patch, "/api/tasks/" + id, {{"status", "running"}});
  std::vector<json> started = events();
  ASSERT_EQ(started.size(), 2u);
  EXPECT_EQ(started[0]["type"], "agent:started");
  EXPECT_EQ(started[0]["adapter"], "demo");  // no agent CLI is installed here
  EXPECT_EQ(started[0]["taskId"], id);
  // Kept to show below that agent:complete names this same run.
  std::string run = started[0]["runId"];
  EXPECT_EQ(
      started[1],
      (json{{"type", "task:status_changed"}, {"taskId", id}, {"goalId", nullptr}, {"status", "running"}}));

  call(http::verb::patch, "/api/tasks/" + id, {{"status", "awaiting_review"}});
  // The order is part of the check: the run ends, the task changes, and only then is a review
  // asked for. The tier is the hitlTier given when the task was created.
  EXPECT_EQ(events(),
            (std::vector<json>{
                {{"type", "agent:complete"}, {"runId", run}},
                {{"type", "task:status_changed"},
                 {"taskId", id},
                 {"goalId", nullptr},
                 {"status", "awaiting_review"}},
                {{"type", "review:requested"}, {"targetType", "task"}, {"targetId", id}, {"tier", "notify"}},
            }));

  // The same status again is no change and announces nothing.
  call(http::verb::patch, "/api/tasks/" + id, {{"status", "awaiting_review"}});
  EXPECT_TRUE(events().empty());

  call(http::verb::patch, "/api/tasks/" + id, {{"status", "running"}});
  // Going back to running opens a new run instead of reviving the first, hence the different id.
  std::string second_run = events().at(0)["runId"];
  EXPECT_NE(second_run, run);
  call(http::verb::patch, "/api/tasks/" + id, {{"status", "failed"}});
  std::vector<json> failed = events();
  // Exactly two events, so a failed task asks for no review.
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[0]["type"], "agent:error");
  EXPECT_EQ(failed[0]["runId"], second_run);
  EXPECT_EQ(failed[0]["message"], "The task's run ended: failed");
}

TEST_F(RecordEventsTest, GoalChangesAnnounceTheStageAndCompletion) {
  json goal = call(http::verb::post, "/api/goals", {{"title", "Ship it"}});
  std::string id = goal["id"];
  // Builds the expected event for a status. The stage stays null throughout, as this goal never
  // enters one.
  auto stage = [&](const char* status) {
    return json{{"type", "goal:stage_changed"}, {"goalId", id}, {"status", status}, {"stage", nullptr}};
  };
  EXPECT_EQ(events(), std::vector<json>{stage("pending")});

  call(http::verb::post, "/api/goals/" + id + "/pause", {{"reason", "network"}});
  EXPECT_EQ(events(), std::vector<json>{stage("paused")});
  // Pausing a paused goal changes nothing, so nothing is announced.
  call(http::verb::post, "/api/goals/" + id + "/pause");
  EXPECT_TRUE(events().empty());

  call(http::verb::patch, "/api/goals/" + id, {{"status", "done"}});
  // Done brings two events, the change of status first and then the completion with the goal's
  // title.
  EXPECT_EQ(events(), (std::vector<json>{stage("done"),
                                         {{"type", "goal:complete"}, {"goalId", id}, {"title", "Ship it"}}}));
}

TEST_F(RecordEventsTest, MissionsAnnounceTheirStartAndStop) {
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "10000", 1);  // runs until it is stopped
  json mission = call(http::verb::post, "/api/missions", {{"intent", "Explain the build"}});
  std::string id = mission["id"];
  // The run announces itself once it has started; its events come in the order they were stored.
  auto until = [&](std::string_view type) {
    // One ping may come too early for a run that starts in the background, so batches are gathered
    // over up to 400 tries with 5 ms between them, about 2 seconds of waiting at least. All events
    // are kept, not only the wanted one.
    std::vector<json> seen;
    for (int tries = 0; tries < 400; ++tries) {
      for (json& event : events()) seen.push_back(std::move(event));
      if (std::ranges::any_of(seen, [&](const json& event) { return event["type"] == type; })) return seen;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ADD_FAILURE() << "no " << type << " event";
    return seen;
  };
  std::vector<json> started = until("agent:started");
  // front() requires that nothing came before the start. A mission's run carries the mission's own
  // id and, unlike a task's run, no taskId.
  EXPECT_EQ(started.front(), (json{{"type", "agent:started"}, {"runId", id}, {"adapter", "demo"}}));

  call(http::verb::post, "/api/missions/" + id + "/stop");
  std::vector<json> stopped = until("agent:error");
  // A stop by the user is announced as an agent:error with this message, and back() requires it to
  // be the last event of its batch.
  EXPECT_EQ(stopped.back(),
            (json{{"type", "agent:error"}, {"runId", id}, {"message", "Mission stopped by user"}}));
  // The server is stopped before the pace is set back for the tests that follow, so nothing in it
  // is still running when the variable changes.
  server_.reset();
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "0", 1);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
