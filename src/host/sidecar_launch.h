// How the host starts the sidecar: the same command for the first start and every restart.
#pragma once

#include <cstdint>
#include <optional>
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
Result<shell::SidecarCommand> make_sidecar_launch_command(shell::WindowShell& shell, const SidecarLaunch& launch);


// The sidecar's address for the bridge commands and the page-load handler, set once by set-up and
// never changed: restarts keep the port and the token.
class SidecarRedirectUrl {
 public:
  SidecarRedirectUrl(std::uint16_t port, std::string internal_token)
      : port_(port), internal_token_(std::move(internal_token)) {}

  // "http://127.0.0.1:{port}/?_dt={token}"
  std::optional<std::string> get() const { return sidecar_redirect_url(port_, internal_token_); }
  // "http://127.0.0.1:{port}": no path, no query, no token.
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::uint16_t port() const { return port_; }
  const std::string& internal_token() const { return internal_token_; }

 private:
  const std::uint16_t port_;
  const std::string internal_token_;
};

}  // namespace kestrune::host
