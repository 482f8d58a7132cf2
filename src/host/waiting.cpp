#include "host/waiting.h"

#include <thread>

#include "platform/tcp.h"

namespace kestrune::host {

Waiting Waiting::real() {
  return Waiting{[] { return std::chrono::steady_clock::now(); },
                 [](std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); },
                 [](std::uint16_t port, std::chrono::milliseconds timeout) {
                   return platform::tcp_connect_timeout(port, timeout);
                 }};
}

}  // namespace kestrune::host
