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

// The loopback port the sidecar will serve on; stops start-up when none can be had.
std::uint16_t reserve_sidecar_port();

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
std::expected<manifest::ApplicationContext, ContextCreationError> create_context_on_large_stack(ContextBuilder builder);

// Start-up in order; returns the exit code the event loop ended with. Every start-up stop exits 101.
int host_main(shell::WindowShell& shell);

}  // namespace kestrune::host
