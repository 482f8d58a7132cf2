#include "sidecar/browser/browser_sessions.h"

#include <sodium.h>

#include <array>

namespace kestrune::sidecar {

namespace {

std::string new_session() {
  std::array<unsigned char, 32> bytes{};
  randombytes_buf(bytes.data(), bytes.size());
  std::array<char, 2 * 32 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), bytes.data(), bytes.size());
  return std::string(hex.data());
}

}  // namespace

BrowserSessions::SignIn BrowserSessions::sign_in(std::string_view password, Clock::time_point now) {
  {
    std::lock_guard lock(mutex_);
    if (now < locked_until_) return {Outcome::throttled, {}};
  }
  auto hash = stored_hash_();
  if (!hash) return {Outcome::unavailable, {}};
  if (!*hash) return {Outcome::no_password, {}};
  // Verified outside the lock: it takes a noticeable moment by design.
  bool right = crypto_pwhash_str_verify((*hash)->c_str(), password.data(), password.size()) == 0;

  std::lock_guard lock(mutex_);
  if (now < locked_until_) return {Outcome::throttled, {}};
  if (!right) {
    failures_.push_back(now);
    while (!failures_.empty() && now - failures_.front() >= limits_.failure_window) failures_.pop_front();
    if (static_cast<int>(failures_.size()) >= limits_.most_failures) {
      locked_until_ = now + limits_.lockout;
      failures_.clear();
    }
    return {Outcome::wrong_password, {}};
  }
  failures_.clear();
  std::erase_if(sessions_, [now](const auto& entry) { return entry.second <= now; });
  std::string session = new_session();
  sessions_.emplace(session, now + limits_.lifetime);
  return {Outcome::admitted, std::move(session)};
}

bool BrowserSessions::valid(std::string_view session, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(session);
  if (found == sessions_.end()) return false;
  if (found->second <= now) {
    sessions_.erase(found);
    return false;
  }
  return true;
}

bool BrowserSessions::password_set() {
  auto hash = stored_hash_();
  return hash && hash->has_value();
}

void BrowserSessions::end_all() {
  std::lock_guard lock(mutex_);
  sessions_.clear();
  ++generation_;
}

}  // namespace kestrune::sidecar
