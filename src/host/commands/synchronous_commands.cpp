/*
 * Handles the page's short requests: opening links, logging, the tray icon and closing the sign-in
 * window. Arguments are read through CommandArguments first, and one that cannot be read ends the
 * command with its error before anything is changed. Success is null, also when the tray icon or
 * window concerned does not exist. open_url and set_agents_active also pass what they learn to
 * objects held as shell state, and skip that when the object is not registered.
 */
#include "host/commands/synchronous_commands.h"

#include "host/agents_active_flag.h"
#include "host/commands/command_arguments.h"
#include "host/deep_link_sign_in.h"
#include "host/host_log.h"

namespace kestrune::host {
namespace {

constexpr const char* tray_id = "main";

}  // namespace

Result<shell::CommandValue> open_url(shell::WindowShell& shell, const shell::Invocation& call) {
  auto url = CommandArguments(call).text("url");
  if (!url) return failure(url.error());
  if (!url->starts_with("https://") && !url->starts_with("http://")) {
    return failure("open_url blocked: only http/https URLs are allowed, got: " + *url);
  }
  write_host_log_line("Opening URL: " + mask_url_query_values(*url));
  // The sign-in is noted only after the system has taken the URL, so a failed opening leaves
  // nothing pending.
  if (auto opened = shell.open_with_system(*url); !opened) return failure(opened.error());
  // The account section signs in through a page of the sign-in service in the system browser.
  if (const auto pending = shell.get_state<PendingSignIn>()) pending->note_opened_url(*url);
  return nullptr;
}

Result<shell::CommandValue> log_debug(shell::WindowShell&, const shell::Invocation& call) {
  auto message = CommandArguments(call).text("msg");
  if (!message) return failure(message.error());
  write_log_line("[webview] " + *message);
  return nullptr;
}

Result<shell::CommandValue> set_tray_visible(shell::WindowShell& shell, const shell::Invocation& call) {
  auto visible = CommandArguments(call).boolean("visible");
  if (!visible) return failure(visible.error());
  if (shell.get_tray(tray_id)) (void)shell.tray_set_visible(tray_id, *visible);
  return nullptr;
}

// An active flag with a count of 0 still gives the plain name; 1 gives "1 agent running" and 2
// gives "2 agents running".
std::string tray_tooltip(bool active, std::uint32_t count) {
  if (!active || count == 0) return "Kestrune";
  return "Kestrune - " + std::to_string(count) + " agent" + (count == 1 ? "" : "s") + " running";
}

Result<shell::CommandValue> set_agents_active(shell::WindowShell& shell, const shell::Invocation& call) {
  const CommandArguments arguments(call);
  auto active = arguments.boolean("active");
  if (!active) return failure(active.error());
  auto count = arguments.unsigned32("count");
  if (!count) return failure(count.error());
  // Relaxed order is enough for the flag's own value, but a reader must not infer from it that
  // other data is up to date.
  if (const auto flag = shell.get_state<AgentsActiveFlag>())
    flag->active.store(*active, std::memory_order_relaxed);
  if (shell.get_tray(tray_id)) (void)shell.tray_set_tooltip(tray_id, tray_tooltip(*active, *count));
  return nullptr;
}

Result<shell::CommandValue> close_auth_window(shell::WindowShell& shell, const shell::Invocation&) {
  if (const auto auth = shell.get_window("auth")) {
    (void)shell.close_window(*auth);
    write_log_line("[auth-popup] Closed via command");
  }
  return nullptr;
}

}  // namespace kestrune::host
