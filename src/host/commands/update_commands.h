// The page's update commands: each call checks the channel's feed afresh with its own updater.
#pragma once

#include "common/result.h"
#include "shell/window_shell.h"

namespace kestrune::host {

// { version, body } of a newer release, or null.
Result<shell::CommandValue> check_for_update(shell::WindowShell& shell, const shell::Invocation& call);
// Installs the newer release that a fresh check finds; null when there is none or once installed.
Result<shell::CommandValue> install_update(shell::WindowShell& shell, const shell::Invocation& call);

}  // namespace kestrune::host
