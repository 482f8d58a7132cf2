// One line per answered request: method, target with its query values masked, status, duration.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

namespace kestrune::sidecar {

// "GET /api/health 200 0.4ms"; query values become "***" so tokens never reach the log.
std::string format_request_line(std::string_view method, std::string_view target, unsigned status,
                                std::chrono::steady_clock::duration elapsed);

class RequestLog {
 public:
  using Sink = std::function<void(std::string_view line)>;

  explicit RequestLog(Sink sink) : sink_(std::move(sink)) {}

  void record(std::string_view method, std::string_view target, unsigned status,
              std::chrono::steady_clock::duration elapsed);

 private:
  std::mutex mutex_;
  Sink sink_;
};

}  // namespace kestrune::sidecar
