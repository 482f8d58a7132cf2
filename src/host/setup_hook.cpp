#include "host/setup_hook.h"

#include <chrono>
#include <cstdlib>
#include <stop_token>

#include "common/startup_stamps.h"
#include "common/utf8.h"
#include "host/host_log.h"
#include "host/internal_token.h"
#include "host/sidecar_launch.h"
#include "host/sidecar_supervisor.h"
#include "host/startup.h"
#include "host/tray.h"
#include "manifest/embedded_images.h"

namespace kestrune::host {

bool wait_for_sidecar(SidecarReadiness& readiness, const Waiting& waiting, std::stop_token stop) {
  for (int attempt = 0; attempt < readiness_tries && !stop.stop_requested(); ++attempt) {
    // Asked for before each look, so a line written after it is not missed.
    std::stop_token line_written = readiness.next_line();
    if (readiness.ready()) return true;
    // The pause after a failed look ends early when the sidecar writes a line (it announces that
    // it listens), and the look is taken again; only a full pause counts as a try, so the wait
    // still gives up after the same time.
    const auto pause_ends = waiting.now() + readiness_pause;
    for (auto left = readiness_pause; left > std::chrono::milliseconds::zero() && !stop.stop_requested();
         left = std::chrono::ceil<std::chrono::milliseconds>(pause_ends - waiting.now())) {
      {
        std::stop_source either;
        std::stop_callback on_stop(stop, [&] { either.request_stop(); });
        std::stop_callback on_line(line_written, [&] { either.request_stop(); });
        waiting.sleep(left, either.get_token());
      }
      if (!line_written.stop_requested()) break;
      line_written = readiness.next_line();
      if (readiness.ready()) return true;
    }
  }
  return false;
}

Result<void> setup_hook(shell::WindowShell& shell, std::uint16_t sidecar_port, Waiting waiting,
                        std::stop_token stop, SignInService sign_in) {
  const auto resource_folder = shell.get_resource_dir();
  const std::string resource_dir =
      resource_folder ? decode_utf8_lossy(resource_folder->string()) : std::string();
  write_host_log_line("resource_dir = " + resource_dir);

  const char* path = std::getenv("PATH");
  write_host_log_line("PATH = " + std::string(path != nullptr && is_valid_utf8(path) ? path : "NOT SET"));

  SidecarLaunch launch{sidecar_port, make_internal_token(), resource_dir};
  auto command = make_sidecar_launch_command(shell, launch);
  if (!command) stop_startup("Failed to find sidecar: " + command.error());
  auto started = shell.spawn_sidecar(*command);
  if (!started) stop_startup("Failed to spawn sidecar: " + started.error());
  auto readiness = std::make_shared<SidecarReadiness>(sidecar_port, waiting.listens);
  readiness->started(started->child.pid());
  startup_stamp("sidecar started");

  // A thread of its own: it runs as long as the application, and must never hold a worker that the
  // page's commands need.
  shell.spawn_thread([&shell, launch, readiness,
                      receiver = std::make_shared<shell::SidecarEventReceiver>(std::move(started->events)),
                      waiting, stop](std::stop_token ending) mutable {
    std::stop_source either;
    std::stop_callback on_stop(stop, [&] { either.request_stop(); });
    std::stop_callback on_ending(ending, [&] { either.request_stop(); });
    sidecar_supervisor_task(shell, launch, std::move(*receiver), *readiness, waiting, either.get_token());
  });

  if (!wait_for_sidecar(*readiness, waiting, stop)) write_log_line("Server did not start within 5 seconds");
  startup_stamp("sidecar listening");

  write_host_log_line("Redirect URL ready: " + sidecar_redirect_url(sidecar_port, secret_mask));
  auto redirect = std::make_shared<SidecarRedirectUrl>(sidecar_port, launch.internal_token, readiness);
  shell.set_sidecar_origin(redirect->base_url());
  shell.manage_state(std::move(redirect));
  listen_for_sign_in_links(shell, std::move(sign_in), launch.internal_token, sidecar_port);

  if (auto tray = set_up_tray(shell, manifest::tray_image(), stop); !tray) {
    started->child.release();
    return failure(tray.error());
  }

  // Releasing the child handle closes the sidecar's standard input; the process keeps running.
  started->child.release();
  startup_stamp("set-up done");
  return {};
}

}  // namespace kestrune::host
