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
// slow sink (a terminal, a pipe) never holds up an answer. Lines are formatted there too, and the
// writer, once woken, lingers a moment to take what came meanwhile at once: waking it for each
// request would cost an answer more than the line is worth. While the queue is full, recording waits
// for room rather than dropping a line.
class RequestLog {
 public:
  using Sink = std::function<void(std::string_view line)>;

  explicit RequestLog(Sink sink, std::size_t queue_limit = 4096,
                      std::chrono::milliseconds linger = std::chrono::milliseconds(5));
  // Writes every line still queued, then ends the writer.
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  void record(std::string_view method, std::string_view target, unsigned status,
              std::chrono::steady_clock::duration elapsed);
  // Returns once every line recorded before the call has gone to the sink.
  void flush();

 private:
  struct Entry {
    std::string method;
    std::string target;  // as received: masked only when the line is formatted
    unsigned status;
    std::chrono::steady_clock::duration elapsed;
  };

  void write_lines();

  Sink sink_;
  std::size_t queue_limit_;
  std::chrono::milliseconds linger_;
  std::mutex mutex_;
  std::condition_variable writer_wanted_;  // the writer waits here
  std::condition_variable written_;        // recorders waiting for room and flushes wait here
  std::deque<Entry> queue_;
  bool awake_ = false;    // the writer is not waiting for a first line, so need not be woken for one
  bool writing_ = false;  // the writer holds lines taken off the queue
  std::size_t flushing_ = 0;
  bool ending_ = false;
  std::jthread writer_;  // last, so it starts after the members it uses and ends before they go
};

}  // namespace kestrune::sidecar
