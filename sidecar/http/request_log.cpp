/*
 * Hands request entries from the answering threads to one writer thread through queue_, guarded by
 * mutex_. record copies its arguments and wakes the writer only if needed; write_lines swaps the
 * whole queue out and calls the sink with the lock released. flush and a record facing a full
 * queue wait on written_ for the writer's progress.
 */
#include "sidecar/http/request_log.h"

#include <algorithm>
#include <cstdio>

#include "sidecar/http/url.h"

namespace kestrune::sidecar {

std::string format_request_line(std::string_view method, std::string_view target, unsigned status,
                                std::chrono::steady_clock::duration elapsed) {
  double milliseconds = std::chrono::duration<double, std::milli>(elapsed).count();
  char duration[32];
  std::snprintf(duration, sizeof duration, "%.1fms", milliseconds);
  std::string line(method);
  line.push_back(' ');
  line.append(mask_query_values(target));
  line.push_back(' ');
  line.append(std::to_string(status));
  line.push_back(' ');
  line.append(duration);
  return line;
}

// The limit is at least 1, since with 0 record would wait for room forever. Without a sink no
// writer starts and record returns early, so flush finds an empty queue.
RequestLog::RequestLog(Sink sink, std::size_t queue_limit, std::chrono::milliseconds linger)
    : sink_(std::move(sink)), queue_limit_(std::max<std::size_t>(queue_limit, 1)), linger_(linger) {
  if (sink_) writer_ = std::jthread([this] { write_lines(); });
}

RequestLog::~RequestLog() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  writer_wanted_.notify_all();
}

void RequestLog::record(std::string_view method, std::string_view target, unsigned status,
                        std::chrono::steady_clock::duration elapsed) {
  if (!sink_) return;
  bool wake = false;
  {
    std::unique_lock lock(mutex_);
    if (queue_.size() >= queue_limit_) {
      // Cuts the writer's linger short, so that room appears sooner.
      writer_wanted_.notify_all();
      written_.wait(lock, [&] { return queue_.size() < queue_limit_; });
    }
    queue_.push_back({std::string(method), std::string(target), status, elapsed});
    wake = !awake_ || queue_.size() >= queue_limit_;
  }
  if (wake) writer_wanted_.notify_all();
}

void RequestLog::flush() {
  std::unique_lock lock(mutex_);
  ++flushing_;
  writer_wanted_.notify_all();
  written_.wait(lock, [&] { return queue_.empty() && !writing_; });
  --flushing_;
}

void RequestLog::write_lines() {
  std::deque<Entry> taken;
  std::unique_lock lock(mutex_);
  for (;;) {
    awake_ = !queue_.empty();
    writer_wanted_.wait(lock, [&] { return !queue_.empty() || ending_; });
    if (queue_.empty()) return;  // ending, and everything is written
    awake_ = true;
    writer_wanted_.wait_for(lock, linger_,
                            [&] { return ending_ || flushing_ > 0 || queue_.size() >= queue_limit_; });
    taken.swap(queue_);
    // Set before unlocking; otherwise flush could see the empty queue and return while this batch
    // is still unwritten.
    writing_ = true;
    lock.unlock();
    written_.notify_all();  // room in the queue again
    for (const Entry& entry : taken)
      sink_(format_request_line(entry.method, entry.target, entry.status, entry.elapsed));
    taken.clear();
    lock.lock();
    writing_ = false;
    written_.notify_all();
  }
}

}  // namespace kestrune::sidecar
