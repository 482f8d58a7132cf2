/*
 * Builds the command that starts the sidecar, and records whether the process started last has
 * been seen listening. The launch values go into the arguments and the environment, and the rest
 * of the environment is copied from the host when the command is made. Readiness is reported and
 * asked for from different threads, so each of its methods takes the same mutex.
 */
#include "host/sidecar_launch.h"

#include <cstring>

#include "manifest/app_config.h"

extern char** environ;

namespace kestrune::host {

Result<shell::SidecarCommand> make_sidecar_launch_command(shell::WindowShell& shell,
                                                          const SidecarLaunch& launch) {
  auto command = shell.sidecar_command(manifest::sidecar_program_name);
  if (!command) return failure(command.error());
  command->arguments = {"--port", std::to_string(launch.port), "--internal-token", launch.internal_token};
  command->environment.clear();
  command->environment.emplace_back(std::string(resource_dir_variable), launch.resource_dir);
  // Names and values are carried as the bytes they are, valid text or not.
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string_view variable(*entry);
    const std::size_t equals = variable.find('=');
    if (equals == std::string_view::npos) continue;
    const std::string_view name = variable.substr(0, equals);
    // The launch value was put in above; skipping the host's own leaves a single entry for the
    // name.
    if (name == resource_dir_variable) continue;
    command->environment.emplace_back(std::string(name), std::string(variable.substr(equals + 1)));
  }
  return command;
}

void SidecarReadiness::started(pid_t sidecar) {
  std::lock_guard lock(mutex_);
  sidecar_ = sidecar;
  seen_listening_ = false;
}

void SidecarReadiness::ended() {
  std::lock_guard lock(mutex_);
  sidecar_ = 0;
  seen_listening_ = false;
}

bool SidecarReadiness::ready() {
  std::lock_guard lock(mutex_);
  // Without a current process the probe is not called, and after a success the answer is kept
  // until started() or ended() clears it.
  if (!seen_listening_ && sidecar_ > 0) seen_listening_ = listens_(sidecar_, port_);
  return seen_listening_;
}

std::stop_token SidecarReadiness::next_line() {
  std::lock_guard lock(mutex_);
  // A stop source cannot be re-armed, so a used one is replaced; until then callers share one
  // token.
  if (line_written_.stop_requested()) line_written_ = std::stop_source();
  return line_written_.get_token();
}

void SidecarReadiness::wrote_line() {
  std::lock_guard lock(mutex_);
  line_written_.request_stop();
}

std::string sidecar_redirect_url(std::uint16_t port, std::string_view token_or_mask) {
  return "http://127.0.0.1:" + std::to_string(port) + "/?_dt=" + std::string(token_or_mask);
}

}  // namespace kestrune::host
