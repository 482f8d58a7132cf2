// Runs each connection on a thread of its own with a private io_context. HTTP/1.1 answers the
// requests of one connection in order anyway, so this loses no concurrency; it spares the
// hand-offs between pool threads (they cost several times the loopback round trip) and a slow
// request can hold up nothing but its own connection.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrune::sidecar {

class ConnectionThreads {
 public:
  // Starts the connection's first operations; the thread then runs them until none are left.
  using Serve = std::function<void(boost::asio::ip::tcp::socket socket)>;

  explicit ConnectionThreads(std::size_t most_connections) : most_connections_(most_connections) {}
  ~ConnectionThreads() { stop_all(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Takes over the connected socket; closes it instead when stopping or at the limit.
  void launch(boost::asio::ip::tcp::socket::native_handle_type socket, Serve serve);
  // Ends every connection and joins its thread; later launches are refused.
  void stop_all();

 private:
  void run(std::uint64_t id, boost::asio::ip::tcp::socket::native_handle_type socket, const Serve& serve);
  void join_finished(std::unique_lock<std::mutex>& lock);

  const std::size_t most_connections_;
  std::mutex mutex_;
  std::condition_variable all_finished_;
  bool stopping_ = false;
  std::uint64_t next_id_ = 0;
  std::map<std::uint64_t, std::thread> threads_;
  std::map<std::uint64_t, boost::asio::io_context*> running_;
  std::vector<std::thread> finished_;
};

}  // namespace kestrune::sidecar
