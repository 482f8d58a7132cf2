#include "host/setup_hook.h"

#include <cstdlib>

#include "common/utf8.h"
#include "host/host_log.h"
#include "host/internal_token.h"
#include "host/sidecar_launch.h"
#include "host/sidecar_supervisor.h"
#include "host/startup.h"
#include "host/tray.h"
#include "manifest/embedded_images.h"

namespace kestrune::host {

bool wait_for_sidecar(std::uint16_t port, const Waiting& waiting) {
  for (int attempt = 0; attempt < readiness_tries; ++attempt) {
    if (waiting.connect(port, readiness_timeout)) return true;
    waiting.sleep(readiness_pause);
  }
  return false;
}

Result<void> setup_hook(shell::WindowShell& shell, std::uint16_t sidecar_port, Waiting waiting, std::stop_token stop,
                        SignInService sign_in) {
  const auto resource_folder = shell.get_resource_dir();
  const std::string resource_dir = resource_folder ? decode_utf8_lossy(resource_folder->string()) : std::string();
  write_host_log_line("resource_dir = " + resource_dir);

  const char* path = std::getenv("PATH");
  write_host_log_line("PATH = " + std::string(path != nullptr && is_valid_utf8(path) ? path : "NOT SET"));

  SidecarLaunch launch{sidecar_port, make_internal_token(), resource_dir};
  auto command = make_sidecar_launch_command(shell, launch);
  if (!command) stop_startup("Failed to find sidecar: " + command.error());
  auto started = shell.spawn_sidecar(*command);
  if (!started) stop_startup("Failed to spawn sidecar: " + started.error());

  shell.spawn_task([&shell, launch, receiver = std::make_shared<shell::SidecarEventReceiver>(std::move(started->events)),
                    waiting, stop]() mutable {
    sidecar_supervisor_task(shell, launch, std::move(*receiver), waiting, stop);
  });

  if (!wait_for_sidecar(sidecar_port, waiting)) write_log_line("Server did not start within 5 seconds");

  write_host_log_line("Redirect URL ready: " + sidecar_redirect_url(sidecar_port, secret_mask));
  shell.manage_state(std::make_shared<SidecarRedirectUrl>(sidecar_port, launch.internal_token));
  listen_for_sign_in_links(shell, std::move(sign_in), launch.internal_token, sidecar_port);

  if (auto tray = set_up_tray(shell, manifest::tray_image(), stop); !tray) {
    started->child.release();
    return failure(tray.error());
  }

  // Releasing the child handle closes the sidecar's standard input; the process keeps running.
  started->child.release();
  return {};
}

}  // namespace kestrune::host
