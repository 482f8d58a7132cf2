// The one-shot set-up on the shell's main thread: sidecar, supervisor, readiness wait, sidecar address.
#pragma once

#include <cstdint>
#include <stop_token>

#include "common/result.h"
#include "host/deep_link_sign_in.h"
#include "host/sidecar_launch.h"
#include "host/waiting.h"
#include "shell/window_shell.h"

namespace kestrune::host {

inline constexpr int readiness_tries = 50;
inline constexpr std::chrono::milliseconds readiness_pause{100};

// True when the sidecar was seen listening within the tries.
bool wait_for_sidecar(SidecarReadiness& readiness, const Waiting& waiting, std::stop_token stop);

// The stop token ends the supervisor and the tray's activity thread; the host passes the shell's
// application_ending(). Sign-in callbacks are traded with the given service.
Result<void> setup_hook(shell::WindowShell& shell, std::uint16_t sidecar_port,
                        Waiting waiting = Waiting::real(), std::stop_token stop = {},
                        SignInService sign_in = SignInService::built_in());

}  // namespace kestrune::host
