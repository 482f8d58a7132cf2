// The clock, the sleep and the port probe that set-up and the supervisor wait with; tests replace them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace kestrune::host {

struct Waiting {
  std::function<std::chrono::steady_clock::time_point()> now;
  std::function<void(std::chrono::milliseconds)> sleep;
  // True when a connection to 127.0.0.1:port opens within the time-out.
  std::function<bool(std::uint16_t port, std::chrono::milliseconds timeout)> connect;

  static Waiting real();
};

}  // namespace kestrune::host
