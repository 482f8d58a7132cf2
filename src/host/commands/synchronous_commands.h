// The commands the router carries out on the shell's main thread before it returns.
#pragma once

#include "common/result.h"
#include "shell/window_shell.h"

namespace kestrune::host {

Result<shell::CommandValue> open_url(shell::WindowShell& shell, const shell::Invocation& call);
Result<shell::CommandValue> log_debug(shell::WindowShell& shell, const shell::Invocation& call);
Result<shell::CommandValue> set_tray_visible(shell::WindowShell& shell, const shell::Invocation& call);
Result<shell::CommandValue> set_agents_active(shell::WindowShell& shell, const shell::Invocation& call);
Result<shell::CommandValue> close_auth_window(shell::WindowShell& shell, const shell::Invocation& call);

// "Kestrune", or "Kestrune - N agent(s) running" while agents run.
std::string tray_tooltip(bool active, std::uint32_t count);

}  // namespace kestrune::host
