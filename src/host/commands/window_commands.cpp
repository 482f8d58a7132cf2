/*
 * Opens and closes the sign-in and learning windows, which are found again by fixed labels. The
 * sign-in window is rebuilt on each request and placed over main, while an existing learning
 * window is shown again as it is. Opening the sign-in window also begins the PendingSignIn that
 * lets a callback link through, and puts a script into main that closes the window when the
 * completion event arrives there.
 */
#include "host/commands/window_commands.h"

#include <cmath>

#include "common/absolute_url.h"
#include "host/commands/command_arguments.h"
#include "host/deep_link_sign_in.h"
#include "host/host_log.h"
#include "shell/page_contract.h"

namespace kestrune::host {
namespace {

constexpr const char* auth_label = "auth";
constexpr const char* learning_label = "learning";
// Serves both as the whole answer when main is missing and as main's assumed corner when its
// position cannot be read.
constexpr LogicalPoint position_without_main{200, 100};
// Main's configured size, for a main window whose size cannot be read.
constexpr double main_configured_width = 1440;
constexpr double main_configured_height = 820;

// Halves on whole pixels, truncated toward zero, so the window may start left of or above main.
double centred_offset(double outer, double inner) {
  // Main 1440 wide and a window 480 wide give 480; an outer width of 301.9 gives (301 - 480) / 2 =
  // -89.
  return static_cast<double>((static_cast<long long>(std::trunc(outer)) - static_cast<long long>(inner)) / 2);
}

}  // namespace

// Position and size are divided by the scale factor to get logical pixels, the unit of the
// configured sizes. At scale 2, main at (200, 100) measuring 2880 by 1640 becomes (100, 50) and
// 1440 by 820; the offsets 480 and 60 then give (580, 110).
LogicalPoint auth_window_position(shell::WindowShell& shell) {
  const auto main = shell.get_window("main");
  if (!main) return position_without_main;
  const auto scale = shell.window_scale_factor(*main);
  // An unreadable, zero or negative scale counts as 1, so the divisions below stay valid.
  const double factor = scale && *scale > 0 ? *scale : 1.0;
  LogicalPoint corner = position_without_main;
  if (const auto position = shell.window_outer_position(*main))
    corner = {position->x / factor, position->y / factor};
  double width = main_configured_width;
  double height = main_configured_height;
  if (const auto size = shell.window_outer_size(*main)) {
    width = size->width / factor;
    height = size->height / factor;
  }
  return {corner.x + centred_offset(width, auth_window_width),
          corner.y + centred_offset(height, auth_window_height)};
}

std::string learning_window_url(const std::string& sidecar_url) {
  // "/app" becomes "/app?panel=learning", and "/app?x=1" becomes "/app?x=1&panel=learning".
  return sidecar_url + (sidecar_url.find('?') != std::string::npos ? "&" : "?") + "panel=learning";
}

std::string auth_popup_close_script() {
  // The script tests for the bridge before calling it and swallows a rejected promise, so the page
  // sees no error from it. The listener removes itself after the first event.
  const std::string bridge = "window." + std::string(shell::bridge_global);
  return "window.addEventListener('kestrune:auth-complete', function () { if (" + bridge + " && " + bridge +
         ".invoke) { Promise.resolve(" + bridge +
         ".invoke('close_auth_window')).catch(function () {}); } }, { once: true })";
}

Result<shell::CommandValue> open_auth_window(shell::WindowShell& shell, const shell::Invocation& call) {
  auto url = CommandArguments(call).text("url");
  if (!url) return failure(url.error());
  write_host_log_line("Opening auth popup: " + mask_url_query_values(*url));

  // Removed for good: a close request would only hide it, and its label must be free.
  if (const auto existing = shell.get_window(auth_label)) (void)shell.destroy_window(*existing);
  const LogicalPoint position = auth_window_position(shell);
  if (auto checked = check_absolute_url(*url); !checked) return failure(checked.error());

  shell::WindowOptions options;
  options.label = auth_label;
  options.url = *url;
  options.title = "Sign in to Kestrune";
  options.width = auth_window_width;
  options.height = auth_window_height;
  options.x = position.x;
  options.y = position.y;
  options.minimizable = false;
  options.maximizable = false;
  // A failed opening returns here, so it neither begins a pending sign-in nor installs the closing
  // script.
  if (auto opened = shell.open_window(options); !opened) return failure(opened.error());

  if (const auto pending = shell.get_state<PendingSignIn>()) pending->begin();
  // The script goes into main, not the new window, because sign_in_exchange_task dispatches
  // kestrune:auth-complete in main.
  if (const auto main = shell.get_window("main")) (void)shell.eval_script(*main, auth_popup_close_script());
  return nullptr;
}

Result<shell::CommandValue> open_learning_window(shell::WindowShell& shell, const shell::Invocation& call) {
  auto sidecar_url = CommandArguments(call).text("sidecarUrl");
  if (!sidecar_url) return failure(sidecar_url.error());
  // This returns before the address is built or checked, so an existing window keeps the page it
  // has.
  if (const auto existing = shell.get_window(learning_label)) {
    // A closed learning window is only hidden; "Pop out" must bring it back, not focus it unseen.
    (void)shell.show_window(*existing);
    (void)shell.focus_window(*existing);
    return nullptr;
  }
  const std::string url = learning_window_url(*sidecar_url);
  if (auto checked = check_absolute_url(url); !checked) return failure(checked.error());

  shell::WindowOptions options;
  options.label = learning_label;
  options.url = url;
  options.title = "Kestrune Learning Mode";
  options.width = 620;
  options.height = 240;
  options.always_on_top = true;
  if (auto opened = shell.open_window(options); !opened) return failure(opened.error());
  return nullptr;
}

Result<shell::CommandValue> close_learning_window(shell::WindowShell& shell, const shell::Invocation&) {
  if (const auto existing = shell.get_window(learning_label)) (void)shell.close_window(*existing);
  return nullptr;
}

}  // namespace kestrune::host
