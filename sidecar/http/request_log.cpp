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

RequestLog::RequestLog(Sink sink, std::size_t queue_limit)
    : sink_(std::move(sink)), queue_limit_(std::max<std::size_t>(queue_limit, 1)) {
  if (sink_) writer_ = std::jthread([this] { write_lines(); });
}

RequestLog::~RequestLog() {
  {
    std::lock_guard lock(mutex_);
    ending_ = true;
  }
  changed_.notify_all();
}

void RequestLog::record(std::string_view method, std::string_view target, unsigned status,
                        std::chrono::steady_clock::duration elapsed) {
  if (!sink_) return;
  std::string line = format_request_line(method, target, status, elapsed);
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return queue_.size() < queue_limit_; });
    queue_.push_back(std::move(line));
  }
  changed_.notify_all();
}

void RequestLog::flush() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return queue_.empty() && !writing_; });
}

void RequestLog::write_lines() {
  std::deque<std::string> taken;
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [&] { return !queue_.empty() || ending_; });
    if (queue_.empty()) return;  // ending, and everything is written
    taken.swap(queue_);
    writing_ = true;
    lock.unlock();
    changed_.notify_all();  // room in the queue again
    for (const std::string& line : taken) sink_(line);
    taken.clear();
    lock.lock();
    writing_ = false;
    changed_.notify_all();
  }
}

}  // namespace kestrune::sidecar
