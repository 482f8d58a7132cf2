// Who may use browser access: a browser that signed in with the access password holds a random
// session for 12 hours. Wrong passwords are counted; after five within a minute every sign-in is
// refused for a minute. A new password ends every session.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestrune::sidecar {

struct BrowserSessionLimits {
  std::chrono::seconds lifetime{12 * 3600};
  int most_failures = 5;
  std::chrono::seconds failure_window{60};
  std::chrono::seconds lockout{60};
};

class BrowserSessions {
 public:
  using Clock = std::chrono::steady_clock;
  // The stored hash of the access password, or null while none is set.
  using StoredHash = std::function<Result<std::optional<std::string>>()>;

  enum class Outcome { admitted, wrong_password, throttled, no_password, unavailable };
  struct SignIn {
    Outcome outcome;
    std::string session;  // set when admitted
  };

  explicit BrowserSessions(StoredHash stored_hash, BrowserSessionLimits limits = {})
      : stored_hash_(std::move(stored_hash)), limits_(limits) {}

  SignIn sign_in(std::string_view password, Clock::time_point now = Clock::now());
  bool valid(std::string_view session, Clock::time_point now = Clock::now());
  bool password_set();
  // Every session ends; connections that outlive their request (event streams) see the count change.
  void end_all();
  std::uint64_t generation() const { return generation_.load(); }
  const BrowserSessionLimits& limits() const { return limits_; }

 private:
  StoredHash stored_hash_;
  const BrowserSessionLimits limits_;
  std::mutex mutex_;
  std::map<std::string, Clock::time_point, std::less<>> sessions_;  // session -> end
  std::deque<Clock::time_point> failures_;
  Clock::time_point locked_until_{};
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace kestrune::sidecar
