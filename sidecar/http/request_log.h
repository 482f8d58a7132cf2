// One line per answered request: method, target with its query values masked, status, duration.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

namespace kestrune::sidecar {

// "GET /api/health 200 0.4ms"; query values become "***" so tokens never reach the log.
std::string format_request_line(std::string_view method, std::string_view target, unsigned status,
                                std::chrono::steady_clock::duration elapsed);

// The sink is called on a writer thread of its own, one line at a time in the order recorded, so a
// slow sink (a terminal, a pipe) never holds up an answer. While the queue is full, recording waits
// for room rather than dropping a line.
class RequestLog {
 public:
  using Sink = std::function<void(std::string_view line)>;

  explicit RequestLog(Sink sink, std::size_t queue_limit = 4096);
  // Writes every line still queued, then ends the writer.
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  void record(std::string_view method, std::string_view target, unsigned status,
              std::chrono::steady_clock::duration elapsed);
  // Returns once every line recorded before the call has gone to the sink.
  void flush();

 private:
  void write_lines();

  Sink sink_;
  std::size_t queue_limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> queue_;
  bool writing_ = false;  // the writer holds lines taken off the queue
  bool ending_ = false;
  std::jthread writer_;  // last, so it starts after the members it uses and ends before they go
};

}  // namespace kestrune::sidecar
