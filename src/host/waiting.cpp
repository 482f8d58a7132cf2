/*
 * Supplies the real clock, interruptible sleep and port probe behind Waiting.
 */
#include "host/waiting.h"

#include <condition_variable>
#include <mutex>

#include "platform/tcp.h"

namespace kestrune::host {

Waiting Waiting::real() {
  return Waiting{
      [] { return std::chrono::steady_clock::now(); },
      [](std::chrono::milliseconds duration, std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // The predicate stays false, so a spurious wake-up does not end the sleep; only the
        // duration or a stop request does.
        woken.wait_for(lock, stop, duration, [] { return false; });
      },
      [](pid_t sidecar, std::uint16_t port) { return platform::process_listens_on(sidecar, port); }};
}

}  // namespace kestrune::host
