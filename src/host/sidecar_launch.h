// How the host starts the sidecar: the same command for the first start and every restart.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>

#include "common/result.h"
#include "shell/window_shell.h"

namespace kestrune::host {

// "http://127.0.0.1:{port}/?_dt={token}"; the masked form is for log lines.
std::string sidecar_redirect_url(std::uint16_t port, std::string_view token_or_mask);

struct SidecarLaunch {
  std::uint16_t port = 0;
  std::string internal_token;
  std::string resource_dir;
};

inline constexpr std::string_view resource_dir_variable = "KESTRUNE_RESOURCE_DIR";

// The sidecar executable with "--port P --internal-token T" and the host's environment at this
// moment, with KESTRUNE_RESOURCE_DIR set to the resource folder (the host's own value never passes).
Result<shell::SidecarCommand> make_sidecar_launch_command(shell::WindowShell& shell,
                                                          const SidecarLaunch& launch);

// Whether the sidecar process the host started last listens on the port itself. Until it has been
// seen listening nothing goes to the port, so whatever else binds it meanwhile (during a restart's
// pause, say) gets no request and no token.
class SidecarReadiness {
 public:
  using Probe = std::function<bool(pid_t sidecar, std::uint16_t port)>;
  SidecarReadiness(std::uint16_t port, Probe listens) : port_(port), listens_(std::move(listens)) {}

  // A new sidecar process, not yet seen listening.
  void started(pid_t sidecar);
  // The current sidecar has ended.
  void ended();
  // True once the current sidecar has been seen listening; looks again while it has not.
  bool ready();
  // A token that is stopped when the sidecar next writes a line: it announces that it listens, so
  // a wait between looks can end then instead of at its full length.
  std::stop_token next_line();
  // The sidecar wrote a line.
  void wrote_line();

 private:
  const std::uint16_t port_;
  const Probe listens_;
  std::mutex mutex_;
  pid_t sidecar_ = 0;
  bool seen_listening_ = false;
  std::stop_source line_written_;
};

// The sidecar's address for the bridge commands and the page-load handler, set once by set-up and
// never changed: restarts keep the port and the token.
class SidecarRedirectUrl {
 public:
  SidecarRedirectUrl(std::uint16_t port, std::string internal_token,
                     std::shared_ptr<SidecarReadiness> readiness)
      : port_(port),
        internal_token_(std::move(internal_token)),
        base_url_("http://127.0.0.1:" + std::to_string(port_)),
        bearer_credential_("Bearer " + internal_token_),
        readiness_(std::move(readiness)) {}

  // "http://127.0.0.1:{port}/?_dt={token}"
  std::optional<std::string> get() const { return sidecar_redirect_url(port_, internal_token_); }
  // "http://127.0.0.1:{port}": no path, no query, no token. Made once: every page call compares
  // its origin with it and every forwarded request begins with it.
  const std::string& base_url() const { return base_url_; }
  std::uint16_t port() const { return port_; }
  const std::string& internal_token() const { return internal_token_; }
  // "Bearer {token}", the Authorization value of every forwarded request.
  const std::string& bearer_credential() const { return bearer_credential_; }
  SidecarReadiness& readiness() const { return *readiness_; }

 private:
  const std::uint16_t port_;
  const std::string internal_token_;
  const std::string base_url_;
  const std::string bearer_credential_;
  const std::shared_ptr<SidecarReadiness> readiness_;
};

}  // namespace kestrune::host
