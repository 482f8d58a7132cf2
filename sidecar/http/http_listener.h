// Accepts loopback connections and runs each as a keep-alive HTTP session on a thread of its own,
// handing /ws upgrades to the WebSocket hub.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/result.h"
#include "sidecar/http/accept_backoff.h"
#include "sidecar/http/connection_threads.h"
#include "sidecar/http/request_dispatcher.h"
#include "sidecar/http/request_log.h"
#include "sidecar/http/websocket_hub.h"

namespace kestrune::sidecar {

struct ConnectionLimits {
  // A connection without credentials yet must send a complete request head within this.
  std::chrono::milliseconds head_deadline{10'000};
  // How long an authenticated connection may stay idle between requests.
  std::chrono::milliseconds idle_keep_alive{120'000};
  // For reading a body and for writing an answer.
  std::chrono::milliseconds transfer_deadline{60'000};
  // Far more than a browser and the host open together; a cap on threads, not a quota.
  std::size_t most_authenticated = 256;
  std::size_t most_unauthenticated = 64;
};

class HttpListener : public std::enable_shared_from_this<HttpListener> {
 public:
  struct Services {
    const RequestDispatcher& dispatcher;
    WebSocketHub& hub;
    RequestLog& log;
  };

  // Binds 127.0.0.1:port (0 picks a free port) without accepting yet; `context` runs the accepting.
  static Result<std::shared_ptr<HttpListener>> bind(boost::asio::io_context& context, std::uint16_t port,
                                                    ConnectionLimits limits = {});

  std::uint16_t port() const { return port_; }
  // Accepts until close(); the services must outlive end_connections().
  void start(Services services);
  void close();
  // Ends every open connection and joins its thread.
  void end_connections();

 private:
  HttpListener(boost::asio::ip::tcp::acceptor acceptor, std::uint16_t port, ConnectionLimits limits)
      : acceptor_(std::move(acceptor)),
        retry_(acceptor_.get_executor()),
        port_(port),
        limits_(limits),
        connections_(limits.most_authenticated, limits.most_unauthenticated) {}

  void accept_next();

  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retry_;
  AcceptBackoff backoff_;
  std::uint16_t port_;
  ConnectionLimits limits_;
  std::unique_ptr<Services> services_;
  ConnectionThreads connections_;
};

}  // namespace kestrune::sidecar
