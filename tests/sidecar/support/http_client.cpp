#include "tests/sidecar/support/http_client.h"

#include <algorithm>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cctype>

namespace kestrune::sidecar::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// Takes unsigned char because std::tolower is undefined for negative values, which plain char can
// hold.
std::string lower(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool names_host(const Headers& headers) {
  return std::ranges::any_of(headers, [](const auto& header) { return lower(header.first) == "host"; });
}

tcp::endpoint loopback(std::uint16_t port) { return {asio::ip::address_v4::loopback(), port}; }

}  // namespace

// An absent header and an empty one both give an empty string; has_header() tells them apart.
std::string HttpAnswer::header(const std::string& lower_case_name) const {
  auto found = headers.find(lower_case_name);
  return found == headers.end() ? std::string() : found->second;
}

HttpConnection::HttpConnection(std::uint16_t port) : port_(port), socket_(context_) {
  socket_.connect(loopback(port));
}

HttpAnswer HttpConnection::send(http::verb method, std::string_view target, const Headers& headers,
                                std::string body) {
  http::request<http::string_body> request{method, target, 11};
  if (!names_host(headers)) request.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
  // insert() adds a field without replacing one of the same name, so repeated headers are all
  // sent. This is also why the default Host is left out when the caller names one.
  for (const auto& [name, value] : headers) request.insert(name, value);
  request.body() = std::move(body);
  // These methods get a Content-Length even with an empty body, where it is 0. A GET without a
  // body gets none.
  if (!request.body().empty() || method == http::verb::post || method == http::verb::put ||
      method == http::verb::patch) {
    request.prepare_payload();
  }
  http::write(socket_, request);

  http::response_parser<http::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  // An answer to HEAD may announce a length but has no body; without this the read would wait for
  // bytes that do not come.
  parser.skip(method == http::verb::head);
  // The buffer belongs to the connection because a read can take in bytes beyond this answer,
  // which the next one needs.
  http::read(socket_, buffer_, parser);
  auto& response = parser.get();

  HttpAnswer answer;
  answer.status = response.result_int();
  for (const auto& field : response)
    answer.headers.emplace(lower(std::string(field.name_string())), std::string(field.value()));
  answer.body = response.body();
  answer.keep_alive = response.keep_alive();
  return answer;
}

HttpAnswer send_request(std::uint16_t port, http::verb method, std::string_view target,
                        const Headers& headers, std::string body) {
  HttpConnection connection(port);
  return connection.send(method, target, headers, std::move(body));
}

std::string exchange_raw(std::uint16_t port, std::string_view bytes) {
  asio::io_context context;
  tcp::socket socket(context);
  socket.connect(loopback(port));
  asio::write(socket, asio::buffer(bytes));
  std::string received;
  beast::error_code error;
  asio::read(socket, asio::dynamic_buffer(received), error);  // until the server closes
  return received;
}

WebSocketClient::WebSocketClient(std::uint16_t port, const Headers& headers, int receive_buffer_bytes,
                                 std::string_view target)
    : stream_(context_) {
  // The size has to be set before connecting, as TCP settles its window scaling during the
  // connection setup; the socket is therefore opened by hand.
  if (receive_buffer_bytes > 0) {
    stream_.next_layer().open(tcp::v4());
    stream_.next_layer().set_option(asio::socket_base::receive_buffer_size(receive_buffer_bytes));
  }
  stream_.next_layer().connect(loopback(port));
  std::string host = "127.0.0.1:" + std::to_string(port);
  Headers extra;
  for (const auto& header : headers) {
    if (lower(header.first) == "host") {
      host = header.second;
    } else {
      extra.push_back(header);
    }
  }
  // The headers are captured by value because the stream keeps the decorator after this
  // constructor returns.
  stream_.set_option(websocket::stream_base::decorator([extra](websocket::request_type& request) {
    for (const auto& [name, value] : extra) request.set(name, value);
  }));
  // The asynchronous handshake, because only it hands back the answer of a refused upgrade.
  websocket::response_type response;
  // The handler drops the error since a refusal is a result here: the status is read from the
  // response either way. run() returns once the handshake is over.
  stream_.async_handshake(response, host, target, [](beast::error_code) {});
  context_.run();
  context_.restart();
  handshake_status_ = response.result_int();
}

void WebSocketClient::send_text(const std::string& text) {
  stream_.text(true);
  stream_.write(asio::buffer(text));
}

std::string WebSocketClient::receive_text() {
  // Reads append to the buffer, so the previous message has to go first.
  buffer_.consume(buffer_.size());
  stream_.read(buffer_);
  return beast::buffers_to_string(buffer_.data());
}

// Messages that arrive before the pong are discarded. The 20 seconds apply to each message, not to
// the whole wait.
bool WebSocketClient::ping_until_pong() {
  send_text(R"({"type":"ping"})");
  for (;;) {
    auto text = receive_text_within(std::chrono::seconds(20));
    if (!text) return false;
    if (text->find(R"("type":"pong")") != std::string::npos) return true;
  }
}

std::optional<std::string> WebSocketClient::receive_text_within(std::chrono::milliseconds patience) {
  buffer_.consume(buffer_.size());
  std::optional<beast::error_code> outcome;
  stream_.async_read(buffer_, [&](beast::error_code error, std::size_t) { outcome = error; });
  // A context that ran out of work stays stopped, and run_for() would return at once without this.
  context_.restart();
  context_.run_for(patience);
  // No outcome means the read is still pending, and its handler refers to a local variable.
  // Cancelling and then running the context lets the handler finish before this function returns.
  if (!outcome) {
    beast::error_code ignored;
    stream_.next_layer().cancel(ignored);
    context_.restart();
    context_.run();
    return std::nullopt;
  }
  if (*outcome) return std::nullopt;
  return beast::buffers_to_string(buffer_.data());
}

}  // namespace kestrune::sidecar::testing
