// One accepted /ws connection: pings the client, replays missed events (for the resume point of
// the upgrade, and on "sync") and delivers the hub's events through a bounded queue, which a
// client that falls behind finds replaced by a "resync".
#pragma once

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <deque>
#include <memory>
#include <string>

#include "sidecar/http/http_types.h"
#include "sidecar/http/websocket_hub.h"

namespace kestrune::sidecar {

class WebSocketSession : public std::enable_shared_from_this<WebSocketSession> {
 public:
  WebSocketSession(boost::beast::tcp_stream&& stream, WebSocketHub& hub);
  ~WebSocketSession();
  WebSocketSession(const WebSocketSession&) = delete;
  WebSocketSession& operator=(const WebSocketSession&) = delete;

  // Completes the handshake of the already checked upgrade request; its `since` query value is the
  // client's resume point.
  void accept(HttpRequest request);

 private:
  friend class WebSocketHub;
  void on_accept(boost::beast::error_code error);
  void read_next();
  void on_read(boost::beast::error_code error, std::size_t bytes);
  void handle_message(const std::string& text);
  void ping_later();
  void enqueue(std::shared_ptr<const std::string> text);
  void fall_behind();
  void write_next();
  void on_write(boost::beast::error_code error, std::size_t bytes);

  boost::beast::websocket::stream<boost::beast::tcp_stream> stream_;
  WebSocketHub& hub_;
  boost::asio::steady_timer ping_timer_;
  boost::beast::flat_buffer buffer_;
  std::deque<std::shared_ptr<const std::string>> outbox_;
  std::size_t outbox_bytes_ = 0;
  std::shared_ptr<WebSocketHub::Outlet> outlet_;  // the hub's way to this session, once joined
  // The newest event that existed when this client joined; later ones reach it live.
  std::string joined_after_;
  std::string resume_point_;
  bool closing_ = false;
};

}  // namespace kestrune::sidecar
