/*
 * Finds a command by its exact name in a fixed table, checks the caller, then runs the body at
 * once or on a task. An unknown name returns false and leaves respond uncalled. For a known name
 * respond is called with a refusal, with the body's result before returning, or later from the
 * task.
 */
#include "host/commands/command_router.h"

#include <array>
#include <string_view>

#include "host/commands/http_commands.h"
#include "host/commands/synchronous_commands.h"
#include "host/commands/update_commands.h"
#include "host/commands/window_commands.h"
#include "host/sidecar_launch.h"
#include "shell/page_contract.h"

namespace kestrune::host {
namespace {

using CommandBody = Result<shell::CommandValue> (*)(shell::WindowShell&, const shell::Invocation&);

struct Command {
  std::string_view name;
  bool asynchronous;
  CommandBody body;
};

// The size is written out: a number larger than the list would leave entries with an empty name
// and a null body.
constexpr std::array<Command, 13> commands = {{
    {"open_url", false, &open_url},
    {"log_debug", false, &log_debug},
    {"set_tray_visible", false, &set_tray_visible},
    {"set_agents_active", false, &set_agents_active},
    {"close_auth_window", false, &close_auth_window},
    {"api_fetch", true, &api_fetch},
    {"api_fetch_batch", true, &api_fetch_batch},
    {"proxy_fetch", true, &proxy_fetch},
    {"open_auth_window", true, &open_auth_window},
    {"open_learning_window", true, &open_learning_window},
    {"close_learning_window", true, &close_learning_window},
    {"check_for_update", true, &check_for_update},
    {"install_update", true, &install_update},
}};

}  // namespace

bool caller_may_invoke(shell::WindowShell& shell, const shell::Invocation& call) {
  if (call.window_label != "main" && call.window_label != "learning") return false;
  if (call.origin == shell::host_page_origin) return true;
  // Until the sidecar's address is stored in the shell, only the host page passes.
  const auto sidecar = shell.get_state<SidecarRedirectUrl>();
  return sidecar && call.origin == sidecar->base_url();
}

bool invoke_handler(shell::WindowShell& shell, shell::Invocation& call, shell::Responder respond) {
  const auto found = std::find_if(commands.begin(), commands.end(),
                                  [&](const Command& command) { return command.name == call.command; });
  if (found == commands.end()) return false;
  if (!caller_may_invoke(shell, call)) {
    respond(failure("Command " + call.command + " not allowed by ACL"));
    return true;
  }
  if (!found->asynchronous) {
    respond(found->body(shell, call));
    return true;
  }
  // The task owns the call and the responder, so the caller's call is moved from after this. The
  // shell is captured by reference and must outlive the task.
  shell.spawn_task([&shell, call = std::move(call), respond = std::move(respond), body = found->body] {
    respond(body(shell, call));
  });
  return true;
}

}  // namespace kestrune::host
