// What a client without credentials, or one that sends without end, can make the server hold: a
// bounded read buffer, a deadline for the request head, a body limit checked before the body is
// read, and threads for authenticated connections that unauthenticated ones cannot take.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;

constexpr std::size_t most_sent = 64 * 1024 * 1024;

// Resident memory of this process, which the server under test runs in.
std::size_t resident_bytes() {
  std::ifstream statm("/proc/self/statm");
  std::size_t pages = 0;
  std::size_t resident = 0;
  statm >> pages >> resident;
  return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

class RawConnection {
 public:
  explicit RawConnection(std::uint16_t port) : socket_(context_) {
    socket_.connect({asio::ip::address_v4::loopback(), port});
    // A server that stopped reading without closing makes a write fail here rather than hang.
    timeval patience{10, 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }

  bool send(std::string_view bytes) {
    boost::system::error_code error;
    asio::write(socket_, asio::buffer(bytes), error);
    return !error;
  }

  // Sends `head`, then `filler` again and again until the server closes; the bytes it took.
  std::size_t flood(std::string_view head, std::string_view filler) {
    if (!send(head)) return 0;
    std::string block;
    while (block.size() < 64 * 1024) block.append(filler);
    std::size_t sent = 0;
    while (sent < most_sent && send(block)) sent += block.size();
    return sent;
  }

  // Everything the server sends until it closes.
  std::string receive_all() {
    std::string received;
    boost::system::error_code error;
    asio::read(socket_, asio::dynamic_buffer(received), error);
    return received;
  }

  // True once the server has closed the connection (an end of stream or a reset).
  bool closed_by_server() {
    std::array<char, 4096> bytes{};
    boost::system::error_code error;
    while (!error) socket_.read_some(asio::buffer(bytes), error);
    return error == asio::error::eof || error == asio::error::connection_reset;
  }

 private:
  asio::io_context context_;
  tcp::socket socket_;
};

class ConnectionLimitsTest : public ServerTest {
 protected:
  void SetUp() override {
    connections_.head_deadline = 300ms;
    connections_.most_unauthenticated = 16;
    start();
  }

  std::string head(std::string_view extra) const {
    return "POST /api/telemetry/track HTTP/1.1\r\nHost: " + host() + "\r\n" + std::string(extra) +
           "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n";
  }
  std::string token_line() const { return "Authorization: Bearer " + std::string(test_token) + "\r\n"; }
};

TEST_F(ConnectionLimitsTest, EndlessChunkLinesAndTrailersEndWithTheConnectionClosed) {
  struct Case {
    const char* description;
    std::string head;
    std::string start;
    std::string filler;
  };
  const Case cases[] = {
      {"a chunk extension without end", head(token_line()), "1;", "a"},
      {"a trailer without end", head(token_line()), "1\r\nx\r\n0\r\n", "X-Trailer: y\r\n"},
      // Without credentials the body is never read at all.
      {"a chunk extension without credentials", head(""), "1;", "a"},
  };
  std::size_t before = resident_bytes();
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    RawConnection connection(port());
    std::size_t sent = connection.flood(test.head + test.start, test.filler);
    EXPECT_LT(sent, most_sent) << "the server kept reading";
    EXPECT_TRUE(connection.closed_by_server());
  }
  EXPECT_LT(resident_bytes(), before + 16 * 1024 * 1024);
  EXPECT_EQ(get("/api/health", bearer()).status, 200);
}

TEST_F(ConnectionLimitsTest, AnOversizedBodyIsRefusedBeforeItIsSent) {
  RawConnection connection(port());
  ASSERT_TRUE(connection.send("POST /api/telemetry/track HTTP/1.1\r\nHost: " + host() + "\r\n" +
                              token_line() +
                              "Content-Type: application/json\r\nContent-Length: 2000000\r\n\r\n"));
  // Only the head went out: the answer must not wait for the body.
  std::string answer = connection.receive_all();
  EXPECT_TRUE(answer.starts_with("HTTP/1.1 413")) << answer;
  EXPECT_NE(answer.find("PAYLOAD_TOO_LARGE"), std::string::npos);
}

TEST_F(ConnectionLimitsTest, SlowConnectionsWithoutCredentialsLeaveRoomForAuthenticatedRequests) {
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int index = 0; index < 300; ++index) {
    slow.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n"));
  }
  HttpAnswer answer = get("/api/health", bearer());
  EXPECT_EQ(answer.status, 200);
  // The slow ones are closed: the oldest to make room, the rest when their head is overdue.
  for (auto& connection : slow) EXPECT_TRUE(connection->closed_by_server());
}

// Threads of ended connections wait for new ones; a connection served on such a thread keeps its
// own deadline and holds up no other.
TEST_F(ConnectionLimitsTest, ConnectionsOnThreadsOfEndedOnesKeepTheirOwnDeadlineAndHoldUpNoOther) {
  for (int index = 0; index < 20; ++index) {
    HttpConnection connection(port());
    ASSERT_EQ(connection.send(http::verb::get, "/api/health", bearer()).status, 200) << index;
  }
  std::vector<std::unique_ptr<RawConnection>> slow;
  for (int index = 0; index < 4; ++index) {
    slow.push_back(std::make_unique<RawConnection>(port()));
    ASSERT_TRUE(slow.back()->send("GET / HTTP/1.1\r\nHost: " + host() + "\r\n"));
  }
  std::vector<std::unique_ptr<HttpConnection>> held;
  for (int index = 0; index < 4; ++index) {
    held.push_back(std::make_unique<HttpConnection>(port()));
    EXPECT_EQ(held.back()->send(http::verb::get, "/api/health", bearer()).status, 200) << index;
  }
  for (auto& connection : slow) EXPECT_TRUE(connection->closed_by_server());
  for (auto& connection : held)
    EXPECT_EQ(connection->send(http::verb::get, "/api/health", bearer()).status, 200);
}

TEST_F(ConnectionLimitsTest, AnAuthenticatedConnectionMayIdleLongerThanAHeadMayTake) {
  HttpConnection connection(port());
  EXPECT_EQ(connection.send(http::verb::get, "/api/health", bearer()).status, 200);
  std::this_thread::sleep_for(3 * connections_.head_deadline);
  EXPECT_EQ(connection.send(http::verb::get, "/api/health", bearer()).status, 200);
}

TEST_F(ConnectionLimitsTest, AnAuthenticatedConnectionPastTheCapIsAnsweredBusyAndClosed) {
  server_.reset();
  connections_.most_authenticated = 2;
  start();
  std::vector<std::unique_ptr<HttpConnection>> held;
  for (int index = 0; index < 2; ++index) {
    held.push_back(std::make_unique<HttpConnection>(port()));
    ASSERT_EQ(held.back()->send(http::verb::get, "/api/health", bearer()).status, 200);
  }
  for (std::string_view target : {"/api/health", "/ws"}) {
    SCOPED_TRACE(target);
    HttpAnswer busy = target == "/ws" ? send_request(port(), http::verb::get, target,
                                                     {{"Authorization", "Bearer " + std::string(test_token)},
                                                      {"Connection", "Upgrade"},
                                                      {"Upgrade", "websocket"},
                                                      {"Sec-WebSocket-Version", "13"},
                                                      {"Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="}})
                                      : get(target, bearer());
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.header("retry-after"), "1");
    EXPECT_FALSE(busy.keep_alive);
    EXPECT_EQ(busy.json()["code"], "SERVER_BUSY");
  }
  held.pop_back();  // a slot frees once its connection closes
  for (int tries = 0; tries < 200; ++tries) {
    if (get("/api/health", bearer()).status == 200) return;
    std::this_thread::sleep_for(5ms);
  }
  ADD_FAILURE() << "no slot came free";
}

}  // namespace
}  // namespace kestrune::sidecar::testing
