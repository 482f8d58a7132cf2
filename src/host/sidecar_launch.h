// How the host starts the sidecar: the same command for the first start and every restart.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "shell/window_shell.h"

namespace kestrune::host {

struct SidecarLaunch {
  std::uint16_t port = 0;
  std::string internal_token;
  std::string resource_dir;
};

inline constexpr std::string_view resource_dir_variable = "KESTRUNE_RESOURCE_DIR";

// The sidecar executable with "--port P --internal-token T" and the host's environment at this
// moment, with KESTRUNE_RESOURCE_DIR set to the resource folder (the host's own value never passes).
Result<shell::SidecarCommand> make_sidecar_launch_command(shell::WindowShell& shell, const SidecarLaunch& launch);

// "http://127.0.0.1:{port}/?_dt={token}"; the masked form is for log lines.
std::string sidecar_redirect_url(std::uint16_t port, std::string_view token_or_mask);

// The sidecar's address for the bridge commands and the page-load handler, set once by set-up.
class SidecarRedirectUrl {
 public:
  explicit SidecarRedirectUrl(std::string url) : url_(std::move(url)) {}
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return url_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> url_;
};

}  // namespace kestrune::host
