// The host's entry: what happens before the window shell's event loop takes over.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "common/result.h"
#include "manifest/application_context.h"
#include "shell/window_shell.h"

namespace kestrune::host {

inline constexpr int startup_stop_exit_code = 101;
// A login shell whose profile hangs must not hang start-up.
inline constexpr std::chrono::milliseconds login_shell_timeout{5000};
inline constexpr std::size_t context_thread_stack_size = 8 * 1024 * 1024;

[[noreturn]] void stop_startup(std::string_view message);

// Opens HOME/.kestrune/desktop.log for appending and keeps it open for the life of the process.
// Gives the path when it was opened; nothing is ever written into it.
std::optional<std::filesystem::path> open_log_file();

// Every shell exports PATH joined by ":" (fish's own `echo $PATH` would print it blank-separated).
inline constexpr std::string_view login_shell_path_command = "printenv PATH";

// The last line that `shell -l -c 'printenv PATH'` prints, when the shell exits 0 and that line is a
// list of absolute folders.
std::optional<std::string> login_shell_path(const std::string& shell, std::chrono::milliseconds timeout);

// The login shell named by SHELL, run on a thread of its own from construction on, so that
// start-up goes on while it reads the user's profile. Nothing changes until adopt().
class LoginShellPathReading {
 public:
  explicit LoginShellPathReading(std::chrono::milliseconds timeout = login_shell_timeout);
  // Waits for the shell and sets PATH from it, when it gave one; later calls do nothing.
  void adopt();

 private:
  std::mutex mutex_;
  std::future<std::optional<std::string>> answer_;
};

// Sets PATH from the login shell named by SHELL, when there is one and it gives a PATH.
void adopt_login_shell_path(std::chrono::milliseconds timeout = login_shell_timeout);

// HOME/.kestrune/sidecar-port: the port the sidecar served on at the last start. The main window's
// page lives on the sidecar's origin, which carries the port, and the page's storage (the user's
// preferences) belongs to that origin: the same port at the next start keeps what the user set.
std::optional<std::filesystem::path> sidecar_port_file();
std::optional<std::uint16_t> read_remembered_port(const std::filesystem::path& file);
// Failures are ignored: the next start then takes a port of the system's choice.
void remember_port(const std::filesystem::path& file, std::uint16_t port);

// A sidecar of the last start ends with its host, a moment after it: the remembered port is waited
// for this long before another is taken.
inline constexpr int remembered_port_tries = 10;
inline constexpr std::chrono::milliseconds remembered_port_pause{100};

// The loopback port the sidecar will serve on: the remembered one when it is free, else one the
// system chooses. Stops start-up when none can be had.
std::uint16_t reserve_sidecar_port(std::optional<std::uint16_t> remembered = std::nullopt);

// The host's handlers and the shell's facilities, in the order the shell wires them up. Set-up
// adopts the login shell's PATH first, when it is given one to wait for.
shell::Registrations register_host(std::uint16_t sidecar_port,
                                   std::shared_ptr<LoginShellPathReading> login_shell_path = nullptr);

using ContextBuilder = std::function<Result<manifest::ApplicationContext>()>;

struct ContextCreationError {
  enum class Stage { thread_not_created, build_failed } stage;
  std::string message;
};

// Runs the builder on a thread with an 8 MiB stack and waits for it.
std::expected<manifest::ApplicationContext, ContextCreationError> create_context_on_large_stack(
    ContextBuilder builder);

// Start-up in order; returns the exit code the event loop ended with. Every start-up stop exits 101.
int host_main(shell::WindowShell& shell);

}  // namespace kestrune::host
