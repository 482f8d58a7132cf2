// The clock, the sleep and the readiness probe that set-up and the supervisor wait with; tests
// replace them.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>

namespace kestrune::host {

struct Waiting {
  std::function<std::chrono::steady_clock::time_point()> now;
  // Ends early once the stop token is set.
  std::function<void(std::chrono::milliseconds, std::stop_token)> sleep;
  // True when the sidecar process itself listens on 127.0.0.1:port; nothing is sent to the port.
  std::function<bool(pid_t sidecar, std::uint16_t port)> listens;

  static Waiting real();
};

}  // namespace kestrune::host
