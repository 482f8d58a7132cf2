// The host's command router: the thirteen command names the page may invoke through the bridge.
#pragma once

#include "shell/window_shell.h"

namespace kestrune::host {

// True when the name is one of the host's commands: the call is then answered, now or by a task
// that takes the call along. Only the application's own pages may call them (see caller_may_invoke).
bool invoke_handler(shell::WindowShell& shell, shell::Invocation& call, shell::Responder respond);

// The application's own pages: the host scheme and the sidecar's page at its exact port, in the
// windows main and learning. The sign-in window and every other origin get nothing.
bool caller_may_invoke(shell::WindowShell& shell, const shell::Invocation& call);

}  // namespace kestrune::host
