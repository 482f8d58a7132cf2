// Talking with a task's agent: a message runs the demo agent once in the task's worktree and its
// reply streams back as chat events, stored before they are sent; the chat's refusals; pausing;
// and completing, which moves the task on to its review.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "sidecar/store/database.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace fs = std::filesystem;
namespace http = boost::beast::http;
using nlohmann::json;
using namespace std::chrono_literals;

// Every test here has its own server, started in SetUp. Requests go out through expect, what
// follows them is read from a WebSocketClient, and transcript_of_task_run looks into the database
// file to see what was really stored.
class ChatApiTest : public ServerTest {
 protected:
  void SetUp() override {
    // With an hour between pings no keep-alive falls into a test, so what the socket delivers
    // comes from the test's own actions.
    EventStreamSettings stream;
    stream.ping_interval = std::chrono::hours(1);
    start({}, {}, stream);
  }
  void TearDown() override {
    // The server goes first, because a test may end with a slow run still under way. The pace is a
    // variable of the whole test process, so without setting it back the next test would inherit
    // 10000.
    server_.reset();
    ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "0", 1);
  }

  // Sends one request and checks its status without ending the test, so a mismatch is reported
  // together with the request and the answer's body. An empty body gives a null json instead of
  // being parsed.
  json expect(http::verb method, std::string_view target, unsigned status,
              const json& body = json::object()) {
    HttpAnswer answer = send_json(port(), method, target, body);
    EXPECT_EQ(answer.status, status) << target << " " << body.dump() << ": " << answer.body;
    return answer.body.empty() ? json() : answer.json();
  }
  // Polls the task until `done` accepts its status. 2000 tries with 5 ms between them make at
  // least 10 seconds before it gives up; it then returns the last record seen, so the caller's own
  // comparison still has something to show.
  json until_status(const std::string& id, const std::function<bool(const std::string&)>& done) {
    json found;
    for (int tries = 0; tries < 2000; ++tries) {
      found = expect(http::verb::get, "/api/tasks/" + id, 200);
      if (done(found["status"])) return found;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "task " << id << " stayed " << found["status"];
    return found;
  }
  // A task whose demo run has ended, awaiting its review.
  std::string reviewed_task() {
    // The new task is first set to failed by hand, and the reassign is what sets a run going.
    std::string id = expect(http::verb::post, "/api/tasks", 201, {{"title", "Add a greeting"}})["id"];
    expect(http::verb::patch, "/api/tasks/" + id, 200, {{"status", "failed"}});
    expect(http::verb::post, "/api/tasks/" + id + "/reassign", 200, {{"adapter", "claude"}});
    // The wait ends at any status but running, so a run that ends badly fails the comparison at
    // once instead of using up all the tries.
    EXPECT_EQ(until_status(id, [](const std::string& status) { return status != "running"; })["status"],
              "awaiting_review");
    return id;
  }
  // The role and content of each message, oldest first, read over a second connection while the
  // server is running. A database that can't be opened or queried gives an empty list, which the
  // caller's size check turns into a failure.
  std::vector<std::pair<std::string, std::string>> transcript_of_task_run(const std::string& task_id) {
    auto database = Database::open(data_folder() / database_file_name);
    std::vector<std::pair<std::string, std::string>> lines;
    if (!database) return lines;
    (void)(*database)->with_connection([&](Connection& connection) -> Result<void> {
      // Only the newest run of the task itself counts. Two runs with the same started_at are told
      // apart by rowid, so the later insert wins.
      auto statement = connection.prepare(
          "SELECT role, content FROM transcript_messages WHERE run_id = (SELECT id FROM agent_runs WHERE"
          " task_id = ?1 AND owner_kind = 'task' ORDER BY started_at DESC, rowid DESC LIMIT 1) ORDER BY id");
      if (!statement) return failure(statement.error());
      statement->bind(task_id);
      while (statement->step().value_or(false)) lines.emplace_back(statement->text(0), statement->text(1));
      return {};
    });
    return lines;
  }
  // The chat events of the task up to the one `last` accepts; `seen` looks at each as it comes.
  std::vector<json> chat_events_until(
      WebSocketClient& events, const std::string& task_id, const std::function<bool(const json&)>& last,
      const std::function<void(const json&)>& seen = [](const json&) {}) {
    std::vector<json> received;
    for (;;) {
      // The 20 seconds apply to each wait for a message, not to the whole conversation, so a long
      // stream of pieces doesn't run out of time.
      auto text = events.receive_text_within(20s);
      if (!text) {
        ADD_FAILURE() << "the chat of " << task_id << " went quiet";
        return received;
      }
      json event = json::parse(*text);
      // The socket also carries task and run events, and those of other tasks. A message without a
      // type or taskId reads as an empty string here and is skipped like them.
      if (!event.value("type", "").starts_with("chat:") || event.value("taskId", "") != task_id) continue;
      received.push_back(event);
      // `seen` runs before `last` is asked, so it gets the closing event too. The first test
      // depends on this to read the database at the moment the reply arrives.
      seen(event);
      if (last(event)) return received;
    }
  }
  // The type must be compared first: operator[] on a const json needs the key to exist, and role
  // is only looked up once the event is known to be a message.
  static bool agent_reply(const json& event) {
    return event["type"] == "chat:message" && event["role"] == "agent";
  }
};

TEST_F(ChatApiTest, AMessageRunsTheAgentInTheTaskWorktreeAndItsReplyIsStoredBeforeItIsSent) {
  std::string id = reviewed_task();
  // Counted after the task's own run, so the worktree that run made is already in the number
  // compared later.
  std::size_t worktrees = std::distance(fs::directory_iterator(data_folder() / "worktrees"), {});
  WebSocketClient events(port(), bearer());
  ASSERT_EQ(events.handshake_status(), 101);
  // The pong shows that the server is serving this connection before the chat starts, so the first
  // events can't be missed.
  ASSERT_TRUE(events.ping_until_pong());

  expect(http::verb::post, "/api/chat/" + id + "/start", 200, {{"message", "Greet in French"}});
  std::vector<std::pair<std::string, std::string>> stored_on_reply;
  // The transcript is read from inside the callback, not after the loop. Read later, it would also
  // pass if the reply were sent first and stored a moment afterwards.
  std::vector<json> received = chat_events_until(events, id, agent_reply, [&](const json& event) {
    if (agent_reply(event)) stored_on_reply = transcript_of_task_run(id);
  });
  // The least there can be is the active status, the user's message, one streamed piece and the
  // finished reply.
  ASSERT_GE(received.size(), 4u);
  EXPECT_EQ(received[0]["type"], "chat:status");
  EXPECT_EQ(received[0]["status"], "active");
  EXPECT_EQ(received[1]["type"], "chat:message");
  EXPECT_EQ(received[1]["role"], "user");
  EXPECT_EQ(received[1]["content"], "Greet in French");
  std::string streamed;
  // Everything between the user's message and the closing reply has to be a piece of the stream.
  // With five events received, these are indexes 2 and 3.
  for (std::size_t i = 2; i + 1 < received.size(); ++i) {
    EXPECT_EQ(received[i]["type"], "chat:stream");
    streamed += received[i]["delta"].get<std::string>();
  }
  std::string reply = received.back()["content"];
  EXPECT_TRUE(reply.starts_with("You said: Greet in French")) << reply;
  // The stream may be longer than the finished reply, so only its first reply.size() bytes are
  // compared.
  EXPECT_EQ(streamed.substr(0, reply.size()), reply);
  // The chat is stored in the transcript of the task's own run, behind what that run wrote, so
  // only the last two rows are looked at. The size check keeps the unsigned subtraction below from
  // wrapping.
  ASSERT_GE(stored_on_reply.size(), 2u);
  EXPECT_EQ(stored_on_reply[stored_on_reply.size() - 2],
            (std::pair<std::string, std::string>{"user", "Greet in French"}));
  EXPECT_EQ(stored_on_reply.back(), (std::pair<std::string, std::string>{"agent", reply}));
  // The reply worked in the task's own worktree: no second one was made.
  EXPECT_EQ(std::distance(fs::directory_iterator(data_folder() / "worktrees"), {}), worktrees);

  // A paused chat takes no message until it is started again.
  expect(http::verb::post, "/api/chat/" + id + "/pause", 200);
  // Reading up to the paused status also clears the earlier events away, so the next wait begins
  // after the pause.
  chat_events_until(events, id, [](const json& event) { return event["status"] == "paused"; });
  EXPECT_EQ(expect(http::verb::post, "/api/chat/" + id + "/send", 409, {{"message", "hello"}})["code"],
            "CHAT_PAUSED");
  // The same refusal over the socket has no status code to carry it and comes back as a chat:error
  // event.
  events.send_text(json{{"type", "chat:send"}, {"taskId", id}, {"message", "hello"}}.dump());
  EXPECT_EQ(chat_events_until(events, id, [](const json& event) { return event["type"] == "chat:error"; })
                .back()["message"],
            "The chat is paused.");
  // Without a message, start only makes the chat active again; the text follows in a separate
  // send.
  expect(http::verb::post, "/api/chat/" + id + "/start", 200);
  expect(http::verb::post, "/api/chat/" + id + "/send", 200, {{"message", "Once more"}});
  EXPECT_TRUE(chat_events_until(events, id, agent_reply)
                  .back()["content"]
                  .get<std::string>()
                  .starts_with("You said: Once more"));

  // Through the socket too; a failed reply is a chat:error (the conversation carries it from now on).
  events.send_text(json{{"type", "chat:subscribe"}, {"taskId", id}}.dump());
  events.send_text(json{{"type", "chat:send"}, {"taskId", id}, {"message", "demo:fail now"}}.dump());
  received = chat_events_until(events, id, [](const json& event) { return event["type"] == "chat:error"; });
  // The previous read stopped at the reply to "Once more", so the first chat event after it has to
  // be this message from the user.
  EXPECT_EQ(received.front()["role"], "user");
  EXPECT_EQ(received.front()["content"], "demo:fail now");

  // One reply at a time.
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "10000", 1);
  // The raised pace keeps this reply under way while the second message is sent.
  expect(http::verb::post, "/api/chat/" + id + "/send", 200, {{"message", "Slowly"}});
  EXPECT_EQ(expect(http::verb::post, "/api/chat/" + id + "/send", 409, {{"message", "Again"}})["code"],
            "CHAT_BUSY");
}

TEST_F(ChatApiTest, RequestsAreCheckedAndCompletingMovesTheTaskOnToItsReview) {
  struct Case {
    std::string target;
    json body;
    unsigned status;
  };
  // This task stays pending with no run behind it, for the last of the cases below.
  std::string fresh = expect(http::verb::post, "/api/tasks", 201, {{"title", "Never run"}})["id"];
  std::string id = reviewed_task();
  // An unknown but well-formed id is 404, while %20 decodes to a space and makes the id itself
  // malformed, hence 400. A message that is missing, blank or 10001 characters long is refused
  // before any agent runs.
  const Case cases[] = {
      {"/api/chat/task-none/start", json::object(), 404},
      {"/api/chat/bad%20id/send", {{"message", "x"}}, 400},
      {"/api/chat/" + id + "/send", json::object(), 400},
      {"/api/chat/" + id + "/send", {{"message", "   "}}, 400},
      {"/api/chat/" + id + "/send", {{"message", std::string(10001, 'x')}}, 400},
      {"/api/chat/" + fresh + "/send", {{"message", "x"}}, 409},  // no run whose work it could go on with
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.target + " " + test.body.dump());
    expect(http::verb::post, test.target, test.status, test.body);
  }

  // Rejected on the board (a rejection with a comment would send it back to its agent at once).
  expect(http::verb::patch, "/api/tasks/" + id, 200, {{"status", "rejected"}});
  // Connected after the rejection, so the first status change of this task read below is the one
  // that completing causes.
  WebSocketClient events(port(), bearer());
  ASSERT_EQ(events.handshake_status(), 101);
  ASSERT_TRUE(events.ping_until_pong());
  expect(http::verb::post, "/api/chat/" + id + "/detach", 200);
  json completed = expect(http::verb::post, "/api/chat/" + id + "/complete", 200);
  EXPECT_EQ(completed["taskStatus"], "awaiting_review");
  std::vector<std::string> statuses;
  for (;;) {
    auto text = events.receive_text_within(20s);
    ASSERT_TRUE(text);
    json event = json::parse(*text);
    if (event["type"] == "chat:status") statuses.push_back(event["status"]);
    // Stopping here checks the order as well: a chat status sent after the task's change would be
    // missing from `statuses`.
    if (event["type"] == "task:status_changed" && event["taskId"] == id) {
      EXPECT_EQ(event["status"], "awaiting_review");
      break;
    }
  }
  EXPECT_EQ(statuses, (std::vector<std::string>{"detached", "completed"}));
  json task = expect(http::verb::get, "/api/tasks/" + id, 200);
  // verify_json is a string that itself holds JSON, so it has to be parsed a second time.
  EXPECT_EQ(json::parse(task["verify_json"].get<std::string>())["overall"], "pass");

  // While the task's own run is under way the chat waits.
  ::setenv("KESTRUNE_DEMO_AGENT_PACE_MS", "10000", 1);
  expect(http::verb::patch, "/api/tasks/" + id, 200, {{"status", "failed"}});
  expect(http::verb::post, "/api/tasks/" + id + "/reassign", 200, {{"adapter", "claude"}});
  // The code sets this apart from CHAT_BUSY: here the task's own run is in the way, not an earlier
  // chat reply. TearDown stops the server with that run still going.
  EXPECT_EQ(expect(http::verb::post, "/api/chat/" + id + "/send", 409, {{"message", "x"}})["code"],
            "TASK_RUNNING");
}

}  // namespace
}  // namespace kestrune::sidecar::testing
