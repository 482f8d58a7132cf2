// Keeps the sidecar running: echoes its output and restarts it, with a growing pause, whenever it ends.
#pragma once

#include <chrono>
#include <cstdint>
#include <stop_token>

#include "host/sidecar_launch.h"
#include "host/waiting.h"
#include "shell/window_shell.h"

namespace kestrune::host {

inline constexpr std::chrono::seconds restart_count_reset_after{120};

// min(500 ms x 2^min(attempt, 6), 30 s).
std::chrono::milliseconds restart_backoff(std::uint32_t attempt);

// The page script that tells window main of a restart.
std::string sidecar_restart_script(std::uint32_t attempt, std::chrono::milliseconds backoff);

// Runs until the stop token is set (when the application ends); blocks the thread it runs on. The
// readiness follows the sidecar it watches: down when it ends, up once the new one listens.
void sidecar_supervisor_task(shell::WindowShell& shell, SidecarLaunch launch,
                             shell::SidecarEventReceiver receiver, SidecarReadiness& readiness,
                             Waiting waiting, std::stop_token stop = {});

}  // namespace kestrune::host
