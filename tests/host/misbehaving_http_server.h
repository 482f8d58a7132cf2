// A loopback HTTP server that answers every request with a status line and header fields and then
// either sends nothing more (a stalled transfer) or a body that never ends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::testing {

// One thread accepts, and each connection gets a worker that answers a single request. Workers
// never close their connection; it stays open until the destructor, so a client sees a stall and
// not an end of stream.
class MisbehavingHttpServer {
 public:
  enum class Behaviour { stall_after_headers, endless_body };

  explicit MisbehavingHttpServer(Behaviour behaviour) : behaviour_(behaviour) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // With the port left at 0 the system picks a free one, which getsockname reads back for url.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~MisbehavingHttpServer() {
    {
      // Setting the flag under the lock means that a stalled worker cannot check it and then miss
      // the notification, and that a connection being accepted is either listed already or closed
      // by accept_loop.
      std::lock_guard lock(mutex_);
      stopped_ = true;
      // Wakes workers blocked in recv and makes the endless sends fail, so the joins below can
      // finish.
      for (const int connection : connections_) ::shutdown(connection, SHUT_RDWR);
    }
    released_.notify_all();
    ::shutdown(listener_, SHUT_RDWR);
    // Joined before the workers because it is what adds them; afterwards both lists can be read
    // without the lock.
    accepter_.join();
    for (auto& worker : workers_) worker.join();
    for (const int connection : connections_) ::close(connection);
    ::close(listener_);
  }
  MisbehavingHttpServer(const MisbehavingHttpServer&) = delete;
  MisbehavingHttpServer& operator=(const MisbehavingHttpServer&) = delete;

  // The path is not looked at by the server; it only shapes the client's request.
  std::string url(const std::string& path = "/") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Requests whose header fields have arrived.
  int requests() const { return requests_; }

 private:
  void accept_loop() {
    while (true) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      std::lock_guard lock(mutex_);
      if (stopped_) {
        ::close(connection);
        return;
      }
      connections_.push_back(connection);
      workers_.emplace_back([this, connection] { serve(connection); });
    }
  }

  void serve(int connection) {
    std::string head;
    char buffer[4096];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(connection, buffer, sizeof buffer, 0);
      if (got <= 0) return;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    // Counted before anything is sent, so a test can wait for this number and know that the
    // requests have reached the server.
    ++requests_;
    // There is no Content-Length, so the body lasts until the connection ends and the client
    // cannot tell from the head how much is to come.
    const std::string answer_head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n\r\n";
    if (::send(connection, answer_head.data(), answer_head.size(), MSG_NOSIGNAL) < 0) return;
    if (behaviour_ == Behaviour::stall_after_headers) {
      std::unique_lock lock(mutex_);
      // The wait lets go of the mutex, so any number of connections can stall at once while new
      // ones are accepted.
      released_.wait(lock, [&] { return stopped_; });
      return;
    }
    const std::string chunk(64 * 1024, 'x');
    // Ends when the client closes its side or the destructor shuts the connection down; a client
    // that stops reading makes send block until then.
    while (::send(connection, chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) {
    }
  }

  const Behaviour behaviour_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<int> requests_{0};
  std::mutex mutex_;
  std::condition_variable released_;
  // A plain bool, so it is read and written only under mutex_.
  bool stopped_ = false;
  std::vector<int> connections_;
  std::thread accepter_;
  std::vector<std::thread> workers_;
};

}  // namespace kestrune::testing
