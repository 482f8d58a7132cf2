// A small blocking HTTP and WebSocket client for talking to the server under test.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/verb.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrune::sidecar::testing {

using Headers = std::vector<std::pair<std::string, std::string>>;

struct HttpAnswer {
  unsigned status = 0;
  std::multimap<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool keep_alive = false;

  std::string header(const std::string& lower_case_name) const;
  bool has_header(const std::string& lower_case_name) const { return headers.contains(lower_case_name); }
  nlohmann::json json() const { return nlohmann::json::parse(body); }
};

// One keep-alive connection. A "Host" of 127.0.0.1:<port> is added unless the headers name one.
class HttpConnection {
 public:
  explicit HttpConnection(std::uint16_t port);
  HttpAnswer send(boost::beast::http::verb method, std::string_view target, const Headers& headers = {},
                  std::string body = {});

 private:
  std::uint16_t port_;
  boost::asio::io_context context_;
  boost::asio::ip::tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
};

// One request on a connection of its own.
HttpAnswer send_request(std::uint16_t port, boost::beast::http::verb method, std::string_view target,
                        const Headers& headers = {}, std::string body = {});

// Writes `bytes` as they are and returns everything the server sends until it closes.
std::string exchange_raw(std::uint16_t port, std::string_view bytes);

class WebSocketClient {
 public:
  // A `receive_buffer_bytes` above 0 shrinks the socket's receive buffer, so that a client that
  // does not read holds back the server sooner.
  WebSocketClient(std::uint16_t port, const Headers& headers, int receive_buffer_bytes = 0,
                  std::string_view target = "/ws");
  // The status the server answered the handshake with: 101 when it went ahead.
  unsigned handshake_status() const { return handshake_status_; }
  void send_text(const std::string& text);
  std::string receive_text();
  // The next message, or null when the server closed the connection or nothing came within
  // `patience` (after which the client is done: a cancelled read leaves the stream unusable).
  std::optional<std::string> receive_text_within(std::chrono::milliseconds patience);
  // Sends a ping and reads up to its pong. The server takes a client into its broadcasts a moment
  // after the handshake; once this returns true, every later event reaches this client.
  bool ping_until_pong();

 private:
  boost::asio::io_context context_;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> stream_;
  boost::beast::flat_buffer buffer_;
  unsigned handshake_status_ = 0;
};

}  // namespace kestrune::sidecar::testing
