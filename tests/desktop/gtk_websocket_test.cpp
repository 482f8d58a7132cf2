// The WebSocket client against a loopback echo server.
#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>

#include "desktop_harness.h"
#include "platform/tcp.h"

namespace kestrune::desktop_testing {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using shell::WebSocketMessage;

// Echoes every message with its kind; the text "close-me" makes it close with the reason "bye".
class EchoServer {
 public:
  // Port 0 lets the system choose a free port. The acceptor is already listening when its
  // constructor returns, so url() is valid before the thread has reached accept. The thread starts
  // in the body, when all members it uses have been built.
  EchoServer() : acceptor_(context_, {asio::ip::make_address("127.0.0.1"), 0}) {
    thread_ = std::thread([this] {
      for (;;) {
        asio::ip::tcp::socket socket(context_);
        beast::error_code error;
        acceptor_.accept(socket, error);
        // The flag is read after accept returns, because the connection that wakes the thread at
        // shutdown must not be served as a client.
        if (error || stopping_) return;
        // One thread per connection, so a slow client doesn't keep others from being accepted.
        // Only the accept thread adds to sessions_.
        sessions_.emplace_back([socket = std::move(socket)]() mutable { serve(std::move(socket)); });
      }
    });
  }
  ~EchoServer() {
    // A blocking accept is woken by a connection, not by closing the acceptor.
    stopping_ = true;
    beast::error_code ignored;
    asio::ip::tcp::socket waker(context_);
    waker.connect(acceptor_.local_endpoint(), ignored);
    // The accept thread is joined before sessions_ is walked, as it could still be adding to it.
    // Joining the sessions then waits until each peer has closed or failed, so clients must be
    // gone first; the test declares the server before its Session, which is therefore destroyed
    // earlier.
    thread_.join();
    for (auto& session : sessions_) session.join();
  }

  std::string url() const {
    return "ws://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port()) + "/";
  }

 private:
  static void serve(asio::ip::tcp::socket socket) {
    beast::websocket::stream<asio::ip::tcp::socket> stream(std::move(socket));
    beast::error_code error;
    stream.accept(error);
    while (!error) {
      // A new buffer for each message, since read() appends to what the buffer already holds.
      beast::flat_buffer buffer;
      stream.read(buffer, error);
      if (error) return;
      const std::string data = beast::buffers_to_string(buffer.data());
      if (stream.got_text() && data == "close-me") {
        stream.close(beast::websocket::close_reason(beast::websocket::close_code::normal, "bye"), error);
        // Reads the peer's answer to the close.
        while (!error) stream.read(buffer, error);
        return;
      }
      // The stream sends in whichever mode was set last, so the kind of the message just read is
      // set again before each echo. A binary message would otherwise go back as text.
      stream.text(stream.got_text());
      stream.write(asio::buffer(data), error);
    }
  }

  asio::io_context context_;
  asio::ip::tcp::acceptor acceptor_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  std::vector<std::thread> sessions_;
};

// Collects what the client delivers. The listener holds a pointer to this object, so it must
// outlive the connection: the test declares it before the Session. The mutex is needed because
// messages are added and searched for on different threads.
struct Received {
  std::mutex mutex;
  std::vector<std::pair<WebSocketMessage::Kind, std::string>> messages;

  shell::WebSocketListener listener() {
    return [this](std::uint64_t, const WebSocketMessage& message) {
      std::lock_guard lock(mutex);
      messages.emplace_back(message.kind, message.data);
    };
  }
  // Polls until the message is found or the time is up. The lock is taken anew for each look, so
  // the listener can add messages in between. Earlier messages stay in the list, so order and
  // repeats are not checked.
  bool has(WebSocketMessage::Kind kind, const std::string& data) {
    return eventually([&] {
      std::lock_guard lock(mutex);
      return std::find(messages.begin(), messages.end(), std::pair(kind, data)) != messages.end();
    });
  }
};

// Makes the callback interface blocking: it returns once the shell has answered, with the
// connection's id or an error. The promise is shared because a std::function must be copyable and
// a promise is not. The answer may come only once, as a second set_value would throw.
Result<std::uint64_t> connect(GtkShell& shell, const std::string& url, shell::WebSocketListener listener) {
  auto promise = std::make_shared<std::promise<Result<std::uint64_t>>>();
  auto answer = promise->get_future();
  shell.websocket_connect(url, std::move(listener),
                          [promise](Result<std::uint64_t> connection) { promise->set_value(connection); });
  return answer.get();
}

TEST(GtkShellWebSocket, MessagesGoBothWaysUntilThePeerCloses) {
  EchoServer server;
  Received received;
  Session session(Pages{{"/index.html", "<!doctype html><p>websocket</p>"}});
  const auto outcome = session.run([&](Session& s) {
    const auto connection = connect(s.shell, server.url(), received.listener());
    ASSERT_TRUE(connection.has_value()) << connection.error();

    ASSERT_TRUE(s.shell.websocket_send(*connection, {WebSocketMessage::Kind::text, "héllo"}).has_value());
    EXPECT_TRUE(received.has(WebSocketMessage::Kind::text, "héllo"));
    // The length is given because the first byte is zero and would end the string at once.
    const std::string bytes("\x00\x01\xff", 3);
    ASSERT_TRUE(s.shell.websocket_send(*connection, {WebSocketMessage::Kind::binary, bytes}).has_value());
    EXPECT_TRUE(received.has(WebSocketMessage::Kind::binary, bytes));

    // A lone 0xff is not valid UTF-8 and is refused as text, although the same byte has just
    // passed in a binary message.
    EXPECT_FALSE(s.shell.websocket_send(*connection, {WebSocketMessage::Kind::text, "\xff"}).has_value());
    EXPECT_FALSE(s.shell.websocket_send(*connection, {WebSocketMessage::Kind::ping, ""}).has_value());

    ASSERT_TRUE(s.shell.websocket_send(*connection, {WebSocketMessage::Kind::text, "close-me"}).has_value());
    EXPECT_TRUE(received.has(WebSocketMessage::Kind::close, "bye"));
    // Once the close has been delivered, the id no longer names a connection that can send.
    EXPECT_FALSE(s.shell.websocket_send(*connection, {WebSocketMessage::Kind::text, "late"}).has_value());
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

TEST(GtkShellWebSocket, AConnectionThatCannotBeMadeIsAnsweredWithAnError) {
  const auto closed_port = platform::find_free_loopback_port();
  ASSERT_TRUE(closed_port.has_value());
  Session session(Pages{{"/index.html", "<!doctype html><p>websocket</p>"}});
  const auto outcome = session.run([&](Session& s) {
    // In order: a port where nobody listens, an address without a host, a scheme that is not a
    // WebSocket's, and text that is no address. Each must reach the callback as an error, or
    // connect() would wait forever.
    const std::vector<std::string> urls{"ws://127.0.0.1:" + std::to_string(*closed_port) + "/", "ws://",
                                        "http://127.0.0.1/", "not a url"};
    for (const auto& url : urls) {
      SCOPED_TRACE(url);
      EXPECT_FALSE(connect(s.shell, url, {}).has_value());
    }
    EXPECT_FALSE(s.shell.websocket_send(12345, {WebSocketMessage::Kind::text, "nobody"}).has_value());
  });
  ASSERT_TRUE(outcome.has_value()) << outcome.error();
}

}  // namespace
}  // namespace kestrune::desktop_testing
