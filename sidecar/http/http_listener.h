// Accepts loopback connections and runs each as a keep-alive HTTP session on a thread of its own,
// handing /ws upgrades to the WebSocket hub.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cstdint>
#include <memory>

#include "common/result.h"
#include "sidecar/http/connection_threads.h"
#include "sidecar/http/request_dispatcher.h"
#include "sidecar/http/request_log.h"
#include "sidecar/http/websocket_hub.h"

namespace kestrune::sidecar {

class HttpListener : public std::enable_shared_from_this<HttpListener> {
 public:
  struct Services {
    const RequestDispatcher& dispatcher;
    WebSocketHub& hub;
    RequestLog& log;
  };

  // Binds 127.0.0.1:port (0 picks a free port) without accepting yet; `context` runs the accepting.
  static Result<std::shared_ptr<HttpListener>> bind(boost::asio::io_context& context, std::uint16_t port);

  std::uint16_t port() const { return port_; }
  // Accepts until close(); the services must outlive end_connections().
  void start(Services services);
  void close();
  // Ends every open connection and joins its thread.
  void end_connections();

 private:
  HttpListener(boost::asio::ip::tcp::acceptor acceptor, std::uint16_t port)
      : acceptor_(std::move(acceptor)), port_(port) {}

  void accept_next();

  // Far more than a browser and the host open together; a cap on threads, not a quota.
  static constexpr std::size_t most_connections = 256;

  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_;
  std::unique_ptr<Services> services_;
  ConnectionThreads connections_{most_connections};
};

}  // namespace kestrune::sidecar
