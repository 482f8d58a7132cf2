// The /ws event stream: the same access check as the API, ping and pong, broadcasts.
#include <gtest/gtest.h>

#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

// Starts a server with default settings before each test, so use_* calls in a test body come too
// late to affect it.
class WebSocketTest : public ServerTest {
 protected:
  void SetUp() override { start(); }

  std::string session_cookie() {
    std::string set_cookie = get("/?_dt=" + std::string(test_token)).header("set-cookie");
    return set_cookie.substr(0, set_cookie.find(';'));
  }

  // Reads just the next message, so anything still queued from before makes the check fail.
  // Comparing parsed JSON keeps spacing and key order out of it.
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
  // The last case carries the correct token, so its 403 can only come from the foreign Host.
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
  for (const Headers& credentials : {bearer(), Headers{{"Cookie", session_cookie()}}}) {
    WebSocketClient client(port(), credentials);
    ASSERT_EQ(client.handshake_status(), 101);
    expect_pong(client);
    // Neither message may be answered: a reply to one would be read in place of the pong below.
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
  // Both pongs are also consumed here, which leaves g1 as the next message for each client.
  expect_pong(second);

  server_->events().broadcast({{"type", "goal:updated"}, {"id", "g1"}});
  server_->events().broadcast({{"type", "goal:updated"}, {"id", "g2"}});
  // The clients are read one after the other, so the order is checked within each connection, not
  // between the two.
  for (WebSocketClient* client : {&first, &second}) {
    EXPECT_EQ(nlohmann::json::parse(client->receive_text())["id"], "g1");
    EXPECT_EQ(nlohmann::json::parse(client->receive_text())["id"], "g2");
  }
}

}  // namespace
}  // namespace kestrune::sidecar::testing
