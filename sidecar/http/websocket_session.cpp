#include "sidecar/http/websocket_session.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/version.hpp>
#include <nlohmann/json.hpp>

#include "sidecar/http/websocket_hub.h"
#include "sidecar/server_version.h"

namespace kestrune::sidecar {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr std::size_t largest_incoming_message = 64 * 1024;
// A client that stops reading is dropped rather than queuing events without end.
constexpr std::size_t largest_outbox = 1024;

}  // namespace

WebSocketSession::WebSocketSession(beast::tcp_stream&& stream, WebSocketHub& hub)
    : stream_(std::move(stream)), hub_(hub) {}

WebSocketSession::~WebSocketSession() { hub_.leave(this); }

void WebSocketSession::accept(HttpRequest request) {
  beast::get_lowest_layer(stream_).expires_never();
  stream_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  stream_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(beast::http::field::server, "kestrune-server/" + std::string(server_version()));
  }));
  stream_.read_message_max(largest_incoming_message);
  stream_.async_accept(request, beast::bind_front_handler(&WebSocketSession::on_accept, shared_from_this()));
}

void WebSocketSession::on_accept(beast::error_code error) {
  if (error) return;
  hub_.join(shared_from_this());
  read_next();
}

void WebSocketSession::read_next() {
  stream_.async_read(buffer_, beast::bind_front_handler(&WebSocketSession::on_read, shared_from_this()));
}

void WebSocketSession::on_read(beast::error_code error, std::size_t) {
  if (error) return;  // closed or failed: the last handler lets go, the destructor leaves the hub
  if (stream_.got_text()) {
    auto message = nlohmann::json::parse(beast::buffers_to_string(buffer_.data()), nullptr, false);
    if (message.is_object() && message.value("type", "") == "ping") {
      enqueue(std::make_shared<const std::string>(R"({"type":"pong"})"));
    }
  }
  buffer_.consume(buffer_.size());
  read_next();
}

void WebSocketSession::send(std::shared_ptr<const std::string> text) {
  boost::asio::post(stream_.get_executor(), [self = shared_from_this(), text = std::move(text)]() mutable {
    self->enqueue(std::move(text));
  });
}

void WebSocketSession::enqueue(std::shared_ptr<const std::string> text) {
  if (closing_) return;
  if (outbox_.size() >= largest_outbox) {
    closing_ = true;
    beast::get_lowest_layer(stream_).socket().close();
    return;
  }
  outbox_.push_back(std::move(text));
  if (outbox_.size() == 1) write_next();
}

void WebSocketSession::write_next() {
  stream_.text(true);
  stream_.async_write(boost::asio::buffer(*outbox_.front()),
                      beast::bind_front_handler(&WebSocketSession::on_write, shared_from_this()));
}

void WebSocketSession::on_write(beast::error_code error, std::size_t) {
  if (error) {
    closing_ = true;
    outbox_.clear();
    return;
  }
  outbox_.pop_front();
  if (!outbox_.empty()) write_next();
}

}  // namespace kestrune::sidecar
