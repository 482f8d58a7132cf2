// A clock that moves only when the code under test sleeps (or the test advances it), with a
// readiness probe whose answer the test sets.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "host/waiting.h"

namespace kestrune::testing {

class FakeWaiting {
 public:
  host::Waiting waiting() {
    return host::Waiting{[this] { return now(); },
                         [this](std::chrono::milliseconds duration, std::stop_token) { sleep(duration); },
                         [this](pid_t, std::uint16_t) {
                           probes_++;
                           return port_answers_.load();
                         }};
  }

  void set_port_answers(bool answers) { port_answers_ = answers; }
  void advance(std::chrono::milliseconds duration) {
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
  }
  std::vector<std::chrono::milliseconds> sleeps() {
    std::lock_guard lock(mutex_);
    return sleeps_;
  }
  int probes() const { return probes_; }
  // Waits (in real time, bounded) until at least count sleeps were asked for.
  bool wait_for_sleeps(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return sleeps_.size() >= count; });
  }

 private:
  std::chrono::steady_clock::time_point now() {
    std::lock_guard lock(mutex_);
    return start_ + elapsed_;
  }
  void sleep(std::chrono::milliseconds duration) {
    // A real millisecond keeps loops that sleep between tries from spinning.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::lock_guard lock(mutex_);
    elapsed_ += duration;
    sleeps_.push_back(duration);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds elapsed_{0};
  std::vector<std::chrono::milliseconds> sleeps_;
  std::atomic<bool> port_answers_{true};
  std::atomic<int> probes_{0};
};

}  // namespace kestrune::testing
