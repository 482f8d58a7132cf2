/*
 * Admits browsers by checking a password against a hash fetched anew for each attempt, and keeps
 * track of the sessions it gives out. One mutex guards both the session map and the failure map.
 * Wrong passwords lengthen a delay that is only reported in the result: the caller has to do the
 * waiting.
 */
#include "sidecar/browser/browser_sessions.h"

#include <sodium.h>

#include <algorithm>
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

BrowserSessions::SignIn BrowserSessions::sign_in(std::string_view password, std::string_view client,
                                                 Clock::time_point now) {
  // There are two layers: an outer failure means the hash could not be read, an empty value inside
  // means no password is set.
  auto hash = stored_hash_();
  if (!hash) return {Outcome::unavailable, {}};
  if (!*hash) return {Outcome::no_password, {}};
  // Verified outside the lock: it takes a noticeable moment by design.
  bool right = crypto_pwhash_str_verify((*hash)->c_str(), password.data(), password.size()) == 0;

  std::lock_guard lock(mutex_);
  std::erase_if(failures_,
                [&](const auto& entry) { return now - entry.second.last >= limits_.failure_memory; });
  if (!right) {
    auto known = failures_.find(client);
    if (known == failures_.end()) {
      // At the limit, the client whose last failure is oldest makes room for the new one.
      if (failures_.size() >= limits_.most_clients) {
        failures_.erase(std::ranges::min_element(failures_, [](const auto& one, const auto& other) {
          return one.second.last < other.second.last;
        }));
      }
      known = failures_.emplace(std::string(client), Failures{}).first;
    }
    Failures& counted = known->second;
    counted.last = now;
    // With the default limits the waits are 1, 2, 4, 8 and 16 s; the sixth would be 32 s and is
    // cut to 30 s. Capping the shift at 20 keeps the product from overflowing.
    auto delay = limits_.first_delay * (std::int64_t{1} << std::min(counted.count, 20));
    ++counted.count;
    return {Outcome::wrong_password, {}, std::min<std::chrono::milliseconds>(delay, limits_.longest_delay)};
  }
  if (auto known = failures_.find(client); known != failures_.end()) failures_.erase(known);
  // Expired sessions that no browser presents again would otherwise stay in the map.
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
