// Who may use browser access: a browser that signed in with the access password holds a random
// session for 12 hours. Wrong passwords are counted per client address, and the answer to each
// waits longer than the one before; the right password is never refused or kept waiting, from
// whichever address. A new password ends every session.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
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
  // The wait before answering a client's first wrong password, doubling with each further one.
  std::chrono::milliseconds first_delay{1000};
  std::chrono::milliseconds longest_delay{30'000};
  // A client without a wrong password for this long starts over; the right password does at once.
  std::chrono::seconds failure_memory{3600};
  // Clients remembered at most; the longest quiet goes first.
  std::size_t most_clients = 10'000;
};

class BrowserSessions {
 public:
  using Clock = std::chrono::steady_clock;
  // The stored hash of the access password, or null while none is set.
  using StoredHash = std::function<Result<std::optional<std::string>>()>;

  enum class Outcome { admitted, wrong_password, no_password, unavailable };
  struct SignIn {
    Outcome outcome;
    std::string session;  // set when admitted
    // How long the answer to a wrong password waits.
    std::chrono::milliseconds delay{0};
  };

  explicit BrowserSessions(StoredHash stored_hash, BrowserSessionLimits limits = {})
      : stored_hash_(std::move(stored_hash)), limits_(limits) {}

  SignIn sign_in(std::string_view password, std::string_view client, Clock::time_point now = Clock::now());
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
  struct Failures {
    int count = 0;
    Clock::time_point last;
  };
  std::map<std::string, Failures, std::less<>> failures_;  // client address -> its wrong passwords
  std::atomic<std::uint64_t> generation_{0};
};

}  // namespace kestrune::sidecar
