// The /ws event stream: the same access check as the API, ping and pong both ways, broadcasts
// with their time stamps, resuming from the bounded history, and telling a client that stops
// reading to resync.
#include <gtest/gtest.h>

#include <thread>

#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

// No ping comes between the messages a test waits for.
EventStreamSettings without_ping_messages() {
  EventStreamSettings stream;
  stream.ping_interval = std::chrono::hours(1);
  return stream;
}

class WebSocketTest : public ServerTest {
 protected:
  void SetUp() override { start({}, {}, without_ping_messages()); }

  static void expect_pong(WebSocketClient& client) {
    client.send_text(R"({"type":"ping"})");
    EXPECT_EQ(nlohmann::json::parse(client.receive_text()), (nlohmann::json{{"type", "pong"}}));
  }
};

TEST_F(WebSocketTest, UpgradeNeedsTheTokenAndTheOwnHost) {
  struct Case {
    const char* description;
    Headers headers;
    unsigned status;
  };
  const Case cases[] = {
      {"no credentials", {}, 401},
      {"wrong bearer", bearer("fedcba9876543210"), 401},
      {"foreign host",
       {{"Authorization", "Bearer " + std::string(test_token)}, {"Host", "evil.example"}},
       403},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    WebSocketClient client(port(), test.headers);
    EXPECT_EQ(client.handshake_status(), test.status);
  }
}

TEST_F(WebSocketTest, PingIsAnsweredWithPong) {
  const std::string page_stream = "/ws?page_key=" + page_key();
  const Headers page_headers{{"Cookie", session_cookie()}, {"Origin", "http://" + host()}};
  for (const auto& [credentials, target] :
       {std::pair{bearer(), std::string("/ws")}, std::pair{page_headers, page_stream}}) {
    WebSocketClient client(port(), credentials, 0, target);
    ASSERT_EQ(client.handshake_status(), 101);
    expect_pong(client);
    client.send_text("not json");
    client.send_text(R"({"type":"other"})");
    expect_pong(client);  // other messages are ignored and the connection stays
  }
}

TEST_F(WebSocketTest, BroadcastReachesEveryClientInOrder) {
  WebSocketClient first(port(), bearer());
  WebSocketClient second(port(), bearer());
  ASSERT_EQ(first.handshake_status(), 101);
  ASSERT_EQ(second.handshake_status(), 101);
  // A pong means the session has joined the hub.
  expect_pong(first);
  expect_pong(second);

  server_->events().broadcast({{"type", "goal:updated"}, {"id", "g1"}});
  server_->events().broadcast({{"type", "goal:updated"}, {"id", "g2"}});
  for (WebSocketClient* client : {&first, &second}) {
    nlohmann::json one = nlohmann::json::parse(client->receive_text());
    nlohmann::json two = nlohmann::json::parse(client->receive_text());
    EXPECT_EQ(one["id"], "g1");
    EXPECT_EQ(two["id"], "g2");
    // Every event carries its own time stamp; texts compare as times, so a later event sorts after.
    ASSERT_TRUE(one["ts"].is_string());
    EXPECT_LT(one["ts"].get<std::string>(), two["ts"].get<std::string>());
  }
}

TEST(EventStreamPing, TheServerPingsAndTakesPongs) {
  TemporaryFolder folder;
  write_frontend(folder.path() / "dist");
  EventStreamSettings stream;
  stream.ping_interval = std::chrono::milliseconds(50);
  TestServer server({folder.path() / "data", folder.path() / "dist", {}, {}, stream});
  WebSocketClient client(server.port(), bearer());
  ASSERT_EQ(client.handshake_status(), 101);
  for (int ping = 0; ping < 3; ++ping) {
    auto message = client.receive_text_within(std::chrono::seconds(10));
    ASSERT_TRUE(message);
    // A ping carries no time stamp, so it never becomes a client's resume point.
    EXPECT_EQ(nlohmann::json::parse(*message), (nlohmann::json{{"type", "ping"}}));
    client.send_text(R"({"type":"pong"})");
  }
}

class EventHistoryTest : public WebSocketTest {
 protected:
  void SetUp() override {
    EventStreamSettings stream = without_ping_messages();
    stream.history_size = 4;
    start({}, {}, stream);
  }

  // The ids of the events a client receives before the pong that answers its ping.
  static std::vector<std::string> ids_before_pong(WebSocketClient& client) {
    client.send_text(R"({"type":"ping"})");
    std::vector<std::string> ids;
    for (;;) {
      nlohmann::json message = nlohmann::json::parse(client.receive_text());
      if (message["type"] == "pong") return ids;
      ids.push_back(message["type"] == "resync" ? "resync" : message["id"]);
    }
  }
};

TEST_F(EventHistoryTest, SyncReplaysTheKeptEventsAfterTheResumePoint) {
  WebSocketClient watcher(port(), bearer());
  ASSERT_EQ(watcher.handshake_status(), 101);
  expect_pong(watcher);
  std::vector<std::string> stamps;
  for (int event = 1; event <= 5; ++event) {
    server_->events().broadcast({{"type", "task:status_changed"}, {"id", "e" + std::to_string(event)}});
    stamps.push_back(nlohmann::json::parse(watcher.receive_text())["ts"]);
  }

  WebSocketClient late(port(), bearer());
  ASSERT_EQ(late.handshake_status(), 101);
  expect_pong(late);
  // Sent live after joining, so no resume replays it a second time.
  server_->events().broadcast({{"type", "task:status_changed"}, {"id", "e6"}});
  EXPECT_EQ(nlohmann::json::parse(late.receive_text())["id"], "e6");

  struct Case {
    const char* description;
    nlohmann::json since;
    std::vector<std::string> replayed;
  };
  const Case cases[] = {
      {"after the fourth", stamps[3], {"e5"}},
      // Only four are kept (the last being e6): e1 and e2 are gone for good, so the client after
      // the second misses nothing, while one after the first is told to reload first.
      {"after the second", stamps[1], {"e3", "e4", "e5"}},
      {"after the first", stamps[0], {"resync", "e3", "e4", "e5"}},
      {"milliseconds since the epoch, as text", "0", {"resync", "e3", "e4", "e5"}},
      {"milliseconds since the epoch, as a number", 0, {"resync", "e3", "e4", "e5"}},
      {"after the newest", stamps[4], {}},
      {"not a time stamp", "yesterday", {"resync", "e3", "e4", "e5"}},
      {"missing", nullptr, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    nlohmann::json sync = {{"type", "sync"}};
    if (!test.since.is_null()) sync["since"] = test.since;
    late.send_text(sync.dump());
    EXPECT_EQ(ids_before_pong(late), test.replayed);
  }
}

TEST_F(EventHistoryTest, AResumePointFromBeforeThisRunIsToldToReload) {
  // Stamped before the server started: whatever happened in between is not kept.
  WebSocketClient client(port(), bearer(), 0, "/ws?since=2020-01-01T00:00:00.000Z");
  ASSERT_EQ(client.handshake_status(), 101);
  nlohmann::json resync = nlohmann::json::parse(client.receive_text());
  EXPECT_EQ(resync["type"], "resync");
  // Its stamp becomes the resume point, and resuming from there misses nothing.
  ASSERT_TRUE(resync["ts"].is_string());
  client.send_text(nlohmann::json{{"type", "sync"}, {"since", resync["ts"]}}.dump());
  EXPECT_EQ(ids_before_pong(client), std::vector<std::string>{});
}

TEST_F(WebSocketTest, AResumingClientGetsWhatItMissedBeforeAnyLiveEventAndEachOnce) {
  WebSocketClient watcher(port(), bearer());
  ASSERT_EQ(watcher.handshake_status(), 101);
  expect_pong(watcher);
  server_->events().broadcast({{"type", "task:status_changed"}, {"seq", 0}});
  std::string resume_point = nlohmann::json::parse(watcher.receive_text())["ts"];
  for (int seq = 1; seq <= 20; ++seq)
    server_->events().broadcast({{"type", "task:status_changed"}, {"seq", seq}});

  // Events go on while the client connects: some are stamped before its joining, some after.
  constexpr int last = 400;
  std::thread live([this] {
    for (int seq = 21; seq <= last; ++seq)
      server_->events().broadcast({{"type", "task:status_changed"}, {"seq", seq}});
  });
  WebSocketClient resuming(port(), bearer(), 0, "/ws?since=" + resume_point);
  ASSERT_EQ(resuming.handshake_status(), 101);
  std::vector<int> received;
  std::string previous = resume_point;
  while (received.empty() || received.back() < last) {
    auto text = resuming.receive_text_within(std::chrono::seconds(10));
    ASSERT_TRUE(text) << "stopped after " << received.size() << " events";
    nlohmann::json event = nlohmann::json::parse(*text);
    EXPECT_GT(event["ts"].get<std::string>(), previous);
    previous = event["ts"];
    received.push_back(event["seq"]);
  }
  live.join();
  std::vector<int> expected;
  for (int seq = 1; seq <= last; ++seq) expected.push_back(seq);
  EXPECT_EQ(received, expected);
}

TEST(EventStreamQueue, AClientThatStopsReadingIsToldToResyncWhileOthersKeepReceiving) {
  TemporaryFolder folder;
  write_frontend(folder.path() / "dist");
  EventStreamSettings stream = without_ping_messages();
  stream.history_size = 4;
  stream.queue_bytes = 256 * 1024;
  TestServer server({folder.path() / "data", folder.path() / "dist", {}, {}, stream});

  WebSocketClient slow(server.port(), bearer(), 4096);
  WebSocketClient fast(server.port(), bearer());
  for (WebSocketClient* client : {&slow, &fast}) {
    ASSERT_EQ(client->handshake_status(), 101);
    client->send_text(R"({"type":"ping"})");
    ASSERT_EQ(nlohmann::json::parse(client->receive_text())["type"], "pong");
  }
  // Far more than the queue and both sockets' buffers hold together.
  constexpr int events = 600;
  const std::string chunk(32 * 1024, 'x');
  std::vector<std::string> stamps;
  for (int event = 0; event < events; ++event) {
    server.events().broadcast(
        {{"type", "agent:stdout"}, {"runId", "run-1"}, {"seq", event}, {"data", chunk}});
    auto received = fast.receive_text_within(std::chrono::seconds(10));
    ASSERT_TRUE(received) << "the reading client lost event " << event;
    nlohmann::json message = nlohmann::json::parse(*received);
    ASSERT_EQ(message["seq"], event);
    stamps.push_back(message["ts"]);
  }

  // Reading again, the slow client gets events in order, and where some were let go, a resync
  // comes first, stamped no earlier than the last of them, so resuming from it asks for nothing
  // lost; its connection stays and takes live events again.
  int next = 0;
  bool resynced = false;
  bool marker_sent = false;
  std::optional<std::string> resync;
  for (;;) {
    auto text = slow.receive_text_within(std::chrono::seconds(10));
    ASSERT_TRUE(text) << "the slow client was dropped after event " << next - 1;
    nlohmann::json message = nlohmann::json::parse(*text);
    if (message["type"] == "resync") {
      resync = message["ts"];
      resynced = true;
      // Its queue has room again: a live event now reaches it.
      if (!marker_sent) server.events().broadcast({{"type", "task:status_changed"}, {"seq", events}});
      marker_sent = true;
      continue;
    }
    int seq = message["seq"];
    if (seq == events) break;
    ASSERT_GE(seq, next) << "out of order";
    if (seq != next) {
      ASSERT_TRUE(resync) << "events " << next << " to " << seq - 1 << " were let go without a word";
      EXPECT_GE(*resync, stamps[static_cast<std::size_t>(seq - 1)]);
    }
    next = seq + 1;
    resync.reset();
  }
  EXPECT_TRUE(resynced) << "the client that did not read was never told";
  if (next != events) {
    ASSERT_TRUE(resync) << "the last events were let go without a word";
    EXPECT_GE(*resync, stamps.back());
  }
}

}  // namespace
}  // namespace kestrune::sidecar::testing
