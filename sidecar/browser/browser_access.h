// Browser access: while it is on, the user interface, /api and /ws are also served over HTTPS on
// 127.0.0.1, to browsers that signed in with the access password. Each admitted request is handed
// on to the server's own loopback listener with the internal token, so the API sees exactly what
// the app's own page would send.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

#include "common/result.h"
#include "sidecar/browser/browser_sessions.h"

namespace kestrune::sidecar {

inline constexpr std::uint16_t default_browser_access_port = 7843;

// KESTRUNE_BROWSER_ACCESS_PORT: the default port when unset or empty, else a port from 1 to 65535.
Result<std::uint16_t> resolve_browser_access_port(const char* variable);

struct BrowserAccessSettings {
  std::uint16_t port = default_browser_access_port;  // 0 picks a free port (tests)
  std::filesystem::path certificate_folder;
  std::uint16_t upstream_port = 0;  // the server's own listener
  std::string internal_token;
};

class BrowserAccess {
 public:
  BrowserAccess(BrowserAccessSettings settings, BrowserSessions::StoredHash stored_hash);
  ~BrowserAccess();
  BrowserAccess(const BrowserAccess&) = delete;
  BrowserAccess& operator=(const BrowserAccess&) = delete;

  // Makes the certificate when needed, binds the port and starts serving; nothing when already on.
  // The error names the port when it cannot be bound.
  Result<void> enable();
  // Stops serving and drops every connection; sessions end with it.
  void disable();
  bool enabled() const;
  // The port being served, 0 while off.
  std::uint16_t port() const;
  // After a new password: every browser signs in again.
  void end_sessions() { sessions_.end_all(); }

 private:
  struct Running;
  const BrowserAccessSettings settings_;
  BrowserSessions sessions_;
  mutable std::mutex mutex_;
  std::unique_ptr<Running> running_;
};

}  // namespace kestrune::sidecar
