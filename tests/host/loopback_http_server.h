// A small HTTP/1.1 server on 127.0.0.1 for the host's request tests: it records each request and
// answers with the raw reply the test chose for its path. "/die" makes it stop without answering.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrune::testing {

// One request as it arrived. Header fields keep their order, their spelling and any repeats, so a
// test can check exactly what was sent.
struct RecordedRequest {
  std::string method;
  std::string target;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Set by the presence of a Content-Length field, so an announced length of 0 still counts as a
  // body.
  bool has_body = false;
};

// Reads the request line and the header fields, which end at `header_end` in `buffer`, into the
// request; answers the announced Content-Length, 0 when there is none.
inline std::size_t read_request_head(const std::string& buffer, std::size_t header_end,
                                     RecordedRequest& request) {
  const std::size_t line_end = buffer.find("\r\n");
  const std::string request_line = buffer.substr(0, line_end);
  request.method = request_line.substr(0, request_line.find(' '));
  // The target lies between the first and the last space. For "GET /a HTTP/1.1" the method has 3
  // characters and the last space is at 6, so 6 - 3 - 1 = 2 characters are taken from position 4:
  // "/a".
  request.target =
      request_line.substr(request.method.size() + 1, request_line.rfind(' ') - request.method.size() - 1);
  std::size_t content_length = 0;
  // The last field's line break begins at header_end, so each find succeeds and the final step
  // lands past header_end. Without any fields the loop starts past it and is skipped.
  for (std::size_t at = line_end + 2; at < header_end;) {
    const std::size_t end = buffer.find("\r\n", at);
    const std::string line = buffer.substr(at, end - at);
    const std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    std::string value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.erase(0, 1);
    // Field names are compared without regard to case, but the request keeps the name as sent.
    std::string lowered = name;
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered == "content-length") {
      content_length = std::stoul(value);
      request.has_body = true;
    }
    request.headers.emplace_back(name, value);
    at = end + 2;
  }
  return content_length;
}

// One thread accepts and each connection gets a worker thread. The lists of requests, connections
// and workers are changed under mutex_; the destructor walks the workers without it once the
// accepting thread has been joined.
class LoopbackHttpServer {
 public:
  // The reply for a path: the complete raw answer text (status line, fields, body).
  using Reply = std::function<std::string(const RecordedRequest&)>;

  explicit LoopbackHttpServer(Reply reply) : reply_(std::move(reply)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, so the system picks a free one; getsockname then reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] { accept_loop(); });
  }
  ~LoopbackHttpServer() {
    // The accepting thread is joined first because it adds workers. The listener is closed last,
    // so its number cannot be reused while accept4 may still be using it.
    stop();
    accepter_.join();
    for (auto& worker : workers_) worker.join();
    ::close(listener_);
  }

  std::uint16_t port() const { return port_; }
  std::vector<RecordedRequest> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Stops listening and cuts every open connection, as a process that died would.
  void stop() {
    // Both a worker that serves "/die" and the destructor may get here; only the first call does
    // the work.
    if (stopped_.exchange(true)) return;
    ::shutdown(listener_, SHUT_RDWR);
    std::lock_guard lock(mutex_);
    for (const int connection : connections_) ::shutdown(connection, SHUT_RDWR);
  }

  static std::string answer(int status, const std::string& body, const std::string& extra_fields = "") {
    // Each extra field must bring its own line break, since the one after them is the blank line
    // that ends the head.
    return "HTTP/1.1 " + std::to_string(status) +
           " Status\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" + extra_fields + "\r\n" +
           body;
  }

 private:
  void accept_loop() {
    while (!stopped_) {
      const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) return;
      std::lock_guard lock(mutex_);
      // Closes the gap with stop, which sets the flag before it takes the lock: either the flag is
      // seen here, or stop finds the connection in the list and cuts it.
      if (stopped_) {
        ::close(connection);
        return;
      }
      connections_.push_back(connection);
      workers_.emplace_back([this, connection] { serve(connection); });
    }
  }

  void serve(int connection) {
    // Lives across requests, because one recv may bring the end of one request and the start of
    // the next on a kept-open connection.
    std::string buffer;
    char chunk[8192];
    while (true) {
      std::size_t header_end;
      while ((header_end = buffer.find("\r\n\r\n")) == std::string::npos) {
        const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0) return finish(connection);
        buffer.append(chunk, static_cast<std::size_t>(got));
      }
      RecordedRequest request;
      const std::size_t content_length = read_request_head(buffer, header_end, request);
      buffer.erase(0, header_end + 4);
      while (buffer.size() < content_length) {
        const ssize_t got = ::recv(connection, chunk, sizeof chunk, 0);
        if (got <= 0) return finish(connection);
        buffer.append(chunk, static_cast<std::size_t>(got));
      }
      request.body = buffer.substr(0, content_length);
      buffer.erase(0, content_length);
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      if (request.target == "/die") {
        // Called without holding mutex_, which stop takes itself. The request was recorded before,
        // so a test can still see it.
        stop();
        return finish(connection);
      }
      // Runs on the worker thread without the lock, so replies for different connections may run
      // at the same time.
      const std::string reply = reply_(request);
      ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL);
    }
  }

  void finish(int connection) {
    std::lock_guard lock(mutex_);
    // Taken off the list before the close and under the same lock, so stop cannot shut down a
    // descriptor number that has since been given to something else.
    std::erase(connections_, connection);
    ::close(connection);
  }

  Reply reply_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::vector<RecordedRequest> requests_;
  std::vector<int> connections_;
  std::thread accepter_;
  std::vector<std::thread> workers_;
};

}  // namespace kestrune::testing
