// Runs each connection on a thread of its own with a private io_context. HTTP/1.1 answers the
// requests of one connection in order anyway, so this loses no concurrency; it spares the
// hand-offs between pool threads (they cost several times the loopback round trip) and a slow
// request can hold up nothing but its own connection. A thread whose connection has ended waits
// for the next one instead of ending, so a new connection seldom pays for starting a thread.
//
// A connection starts unauthenticated, in a small share of its own; when that share is full the
// oldest unauthenticated connection is closed to make room. Only a connection that has shown
// credentials moves to the large share, so clients without credentials, however many and however
// slow, never take the threads that authenticated requests are served on.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace kestrune::sidecar {

class ConnectionThreads {
 public:
  // Called by a connection on its own thread once it has shown credentials: true when it now
  // holds an authenticated slot, false when they are all taken (or it is being closed).
  using Authenticate = std::function<bool()>;
  // Starts the connection's first operations; the thread then runs them until none are left.
  using Serve = std::function<void(boost::asio::ip::tcp::socket socket, Authenticate authenticate)>;

  ConnectionThreads(std::size_t most_authenticated, std::size_t most_unauthenticated)
      : most_authenticated_(most_authenticated), most_unauthenticated_(most_unauthenticated) {}
  ~ConnectionThreads() { stop_all(); }
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // Takes over the connected socket as an unauthenticated connection; closes it when stopping.
  void launch(boost::asio::ip::tcp::socket::native_handle_type socket, Serve serve);
  // Ends every connection and joins its thread; later launches are refused.
  void stop_all();

 private:
  struct Connection {
    std::uint64_t id;
    boost::asio::ip::tcp::socket::native_handle_type socket;
    Serve serve;
  };

  // Serves `first`, then each connection handed to it while idle, until it is not kept waiting.
  void work(std::uint64_t worker, Connection first);
  void run(const Connection& connection);
  void join_finished(std::unique_lock<std::mutex>& lock);
  bool authenticate(std::uint64_t id);
  void close_oldest_unauthenticated();

  const std::size_t most_authenticated_;
  const std::size_t most_unauthenticated_;
  std::mutex mutex_;
  std::condition_variable all_finished_;
  bool stopping_ = false;
  std::uint64_t next_id_ = 0;
  std::uint64_t next_worker_ = 0;
  std::map<std::uint64_t, std::thread> workers_;
  // Waiting for a connection; more than pending_ holds, so each one queued is taken at once.
  std::size_t idle_workers_ = 0;
  std::deque<Connection> pending_;
  std::condition_variable connection_pending_;
  std::map<std::uint64_t, boost::asio::io_context*> running_;
  // Ids grow with time, so the first unauthenticated one is the oldest.
  std::set<std::uint64_t> unauthenticated_;
  std::set<std::uint64_t> authenticated_;
  // Closed before their thread got to run them.
  std::set<std::uint64_t> closed_early_;
  std::vector<std::thread> finished_;
};

}  // namespace kestrune::sidecar
