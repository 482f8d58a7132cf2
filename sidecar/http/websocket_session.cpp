#include "sidecar/http/websocket_session.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/version.hpp>
#include <nlohmann/json.hpp>

#include "common/untrusted_json.h"
#include "sidecar/http/server_version.h"
#include "sidecar/http/url.h"
#include "sidecar/http/websocket_hub.h"

namespace kestrune::sidecar {

namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

constexpr std::size_t largest_incoming_message = 64 * 1024;

std::shared_ptr<const std::string> fixed_message(const char* text) {
  return std::make_shared<const std::string>(text);
}

std::string resume_point_of(std::string_view target) {
  RequestTarget parts = split_target(target);
  if (!parts.query) return {};
  auto values = decode_query(*parts.query);
  if (!values) return {};
  auto since = values->find(resume_query_parameter);
  return since == values->end() ? std::string() : since->second;
}

}  // namespace

WebSocketSession::WebSocketSession(beast::tcp_stream&& stream, WebSocketHub& hub)
    : stream_(std::move(stream)), hub_(hub), ping_timer_(stream_.get_executor()) {}

WebSocketSession::~WebSocketSession() {
  if (outlet_) hub_.leave(outlet_);
}

void WebSocketSession::accept(HttpRequest request) {
  beast::get_lowest_layer(stream_).expires_never();
  stream_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
  stream_.set_option(websocket::stream_base::decorator([](websocket::response_type& response) {
    response.set(beast::http::field::server, "kestrune-server/" + std::string(server_version()));
  }));
  stream_.read_message_max(largest_incoming_message);
  resume_point_ = resume_point_of(request.target());
  stream_.async_accept(request, beast::bind_front_handler(&WebSocketSession::on_accept, shared_from_this()));
}

void WebSocketSession::on_accept(beast::error_code error) {
  if (error) return;
  auto joined = hub_.join(shared_from_this(), resume_point_);
  outlet_ = std::move(joined.outlet);
  joined_after_ = std::move(joined.after);
  // Queued now, on this connection's thread: the live events the hub posts here run after it.
  for (auto& missed : joined.replay) enqueue(std::move(missed));
  ping_later();
  read_next();
}

void WebSocketSession::read_next() {
  stream_.async_read(buffer_, beast::bind_front_handler(&WebSocketSession::on_read, shared_from_this()));
}

void WebSocketSession::on_read(beast::error_code error, std::size_t) {
  if (error) {
    // Closed or failed: once the timer lets go too, the destructor leaves the hub.
    closing_ = true;
    ping_timer_.cancel();
    return;
  }
  if (stream_.got_text()) handle_message(beast::buffers_to_string(buffer_.data()));
  buffer_.consume(buffer_.size());
  read_next();
}

// "pong" answers our ping and needs nothing; other types go to the hub's handler, and text that is
// not a JSON object is ignored.
void WebSocketSession::handle_message(const std::string& text) {
  auto message = parse_untrusted_json(text);
  if (!message.is_object()) return;
  auto type = message.find("type");
  if (type == message.end() || !type->is_string()) return;
  if (*type == "ping") {
    enqueue(fixed_message(R"({"type":"pong"})"));
  } else if (*type == "sync") {
    auto since = message.find("since");
    std::string resume_point;
    if (since != message.end() && since->is_string()) resume_point = since->get<std::string>();
    if (since != message.end() && since->is_number_unsigned())
      resume_point = std::to_string(since->get<std::uint64_t>());
    if (resume_point.empty()) return;
    for (auto& missed : hub_.missed_events(resume_point, joined_after_)) enqueue(std::move(missed));
  } else if (*type != "pong") {
    hub_.client_message(message);
  }
}

void WebSocketSession::ping_later() {
  ping_timer_.expires_after(hub_.settings().ping_interval);
  ping_timer_.async_wait([self = shared_from_this()](beast::error_code error) {
    if (error || self->closing_) return;
    self->enqueue(fixed_message(R"({"type":"ping"})"));
    self->ping_later();
  });
}

void WebSocketSession::enqueue(std::shared_ptr<const std::string> text) {
  if (closing_) return;
  const EventStreamSettings& limits = hub_.settings();
  if (outbox_.size() + 1 > limits.queue_messages || outbox_bytes_ + text->size() > limits.queue_bytes) {
    fall_behind();
    return;
  }
  outbox_bytes_ += text->size();
  outbox_.push_back(std::move(text));
  if (outbox_.size() == 1) write_next();
}

// A client that does not read what it is sent does not make events queue without end: what
// waits for it is let go, and it is told to resync, which reloads what it shows from the records.
// The message being written stays, since a frame cannot be cut short.
void WebSocketSession::fall_behind() {
  while (outbox_.size() > 1) {
    outbox_bytes_ -= outbox_.back()->size();
    outbox_.pop_back();
  }
  auto resync = hub_.resync_message();
  outbox_bytes_ += resync->size();
  outbox_.push_back(std::move(resync));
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
    ping_timer_.cancel();
    outbox_.clear();
    outbox_bytes_ = 0;
    return;
  }
  outbox_bytes_ -= outbox_.front()->size();
  outbox_.pop_front();
  if (!outbox_.empty()) write_next();
}

}  // namespace kestrune::sidecar
