/*
 * Reacts to page loads, close requests and second launches through the WindowShell. A finished
 * page on the host's own scheme is sent to the sidecar, at once if it is ready and otherwise from
 * a spawned task that polls for it. Host and loopback pages also get the drag script. Closing
 * hides the window, and a second launch shows and focuses it again.
 */
#include "host/window_handlers.h"

#include <thread>

#include "common/startup_stamps.h"
#include "host/drag_region_script.h"
#include "host/host_log.h"
#include "host/sidecar_launch.h"
#include "shell/page_contract.h"

namespace kestrune::host {

std::string_view drag_region_script() { return embedded_drag_region_script; }

namespace {

const std::string host_scheme_prefix = std::string(shell::host_scheme) + "://";

void redirect_to_sidecar(shell::WindowShell& shell, const shell::Window& window,
                         const SidecarRedirectUrl& sidecar) {
  // The log gets the address built with the mask, while the navigation below uses the real one.
  // Keep the two apart, or the token ends up in the log.
  write_host_log_line("Redirecting from " + host_scheme_prefix +
                      " to sidecar: " + sidecar_redirect_url(sidecar.port(), secret_mask));
  startup_stamp("redirect");
  (void)shell.navigate_webview(window, *sidecar.get());
}

}  // namespace

void page_load_handler(shell::WindowShell& shell, const shell::PageLoad& load) {
  if (load.phase != shell::PageLoad::Phase::finished) return;
  const std::string& url = load.url;
  const bool on_host_scheme = url.starts_with(host_scheme_prefix);

  if (on_host_scheme) {
    if (const auto sidecar = shell.get_state<SidecarRedirectUrl>()) {
      if (sidecar->readiness().ready()) {
        redirect_to_sidecar(shell, load.window, *sidecar);
      } else {
        // The address carries the token: it goes to the port only once our own sidecar listens there.
        shell.spawn_task([&shell, window = load.window, sidecar] {
          // With 150 tries and a 100 ms pause, the wait lasts about 15 seconds. The task owns its
          // copies of the window and the sidecar state but only refers to the shell, which must
          // outlive it.
          for (int attempt = 0; attempt < redirect_wait_tries && !shell.application_ending().stop_requested();
               ++attempt) {
            std::this_thread::sleep_for(redirect_wait_pause);
            if (sidecar->readiness().ready()) return redirect_to_sidecar(shell, window, *sidecar);
          }
          // Reached when the tries run out and also when the application starts ending. The event
          // tells the page that no redirect will follow.
          write_host_log_line("the sidecar does not listen; the window stays on its first page");
          (void)shell.eval_script(
              window, "window.dispatchEvent(new Event('" + std::string(shell::first_page_kept_event) + "'))");
        });
      }
    }
  }
  if (on_host_scheme || url.starts_with("http://127.0.0.1") || url.starts_with("http://localhost")) {
    (void)shell.eval_script(load.window, std::string(drag_region_script()));
  }
}

void window_close_handler(shell::WindowShell& shell, const shell::WindowEvent& event,
                          shell::CloseRequest& request) {
  if (event.kind != shell::WindowEvent::Kind::close_requested) return;
  // Without the refusal the close would go ahead, and there would be no window left to show at a
  // second launch.
  shell.refuse_close(request);
  (void)shell.hide_window(event.window);
}

void second_instance_handler(shell::WindowShell& shell, const std::vector<std::string>&, const std::string&) {
  const auto main_window = shell.get_window("main");
  if (!main_window) return;
  (void)shell.show_window(*main_window);
  (void)shell.focus_window(*main_window);
}

}  // namespace kestrune::host
