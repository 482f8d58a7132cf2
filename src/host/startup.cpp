/*
 * Takes the process from opening its log to the running event loop. The login shell's PATH is read
 * in the background while a port is chosen for the sidecar and the application context is built;
 * the answer is collected in the set-up hook, just before the sidecar's environment is copied from
 * the host's. The port has to be settled first, because both the registrations and the context
 * carry it. Failing to get a port, a context or a running shell ends the process through
 * stop_startup, while a missing log file, port file or updater configuration does not.
 */
#include "host/startup.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include "common/startup_stamps.h"
#include "common/utf8.h"
#include "host/app_menu.h"
#include "host/commands/command_router.h"
#include "host/host_log.h"
#include "host/setup_hook.h"
#include "host/updates/application_folder.h"
#include "host/updates/updater.h"
#include "host/window_handlers.h"
#include "platform/subprocess.h"
#include "platform/tcp.h"

namespace kestrune::host {

// Does not return, so callers can go on to use a result's value after it without a return of their
// own. std::exit does not unwind the stack: destructors of the callers' local objects do not run.
void stop_startup(std::string_view message) {
  write_log_line(message);
  std::exit(startup_stop_exit_code);
}

std::optional<std::filesystem::path> open_log_file() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  const std::filesystem::path folder = std::filesystem::path(home) / ".kestrune";
  std::error_code ignored;
  std::filesystem::create_directories(folder.parent_path(), ignored);
  // The folder holds the sidecar's data too: owner-only when we make it.
  ::mkdir(folder.c_str(), 0700);
  const auto path = folder / "desktop.log";
  // Held open until the process ends, on purpose: the descriptor is never closed.
  const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  // Start-up goes on without the file; host_main does not look at the result.
  if (fd < 0) return std::nullopt;
  ::fchmod(fd, 0600);
  write_host_log_line("log opened at " + path.string() + " (pid=" + std::to_string(::getpid()) + ")");
  return path;
}

namespace {

// Folders separated by ":", each named by its absolute path.
bool is_absolute_folder_list(std::string_view text) {
  if (text.empty()) return false;
  while (true) {
    const std::size_t colon = text.find(':');
    const std::string_view folder = text.substr(0, colon);
    // Empty entries fail here too, as they do not begin with a slash: "/usr/bin::/bin" and
    // "/usr/bin:" are both refused. Control characters are refused so that terminal sequences
    // printed by a profile do not end up in PATH.
    if (!folder.starts_with('/') ||
        std::any_of(folder.begin(), folder.end(), [](unsigned char c) { return c < 0x20 || c == 0x7F; })) {
      return false;
    }
    if (colon == std::string_view::npos) return true;
    text.remove_prefix(colon + 1);
  }
}

}  // namespace

std::optional<std::string> login_shell_path(const std::string& shell, std::chrono::milliseconds timeout) {
  const auto run =
      platform::run_and_capture({shell, "-l", "-c", std::string(login_shell_path_command)}, timeout);
  // A run that timed out or exited with an error is dropped whole, even if it printed a usable
  // list; the host then keeps the PATH it has.
  if (!run || run->timed_out || run->status.code != 0) return std::nullopt;
  const std::string decoded = decode_utf8_lossy(run->standard_output);
  // A profile may print banners first; the variable itself is the last line.
  std::string_view answer = trim_unicode_whitespace(decoded);
  // The trim above has removed the final line feed, so the last one left separates a banner from
  // the answer: "Hello\n/usr/bin:/bin\n" gives "/usr/bin:/bin". Untrimmed, the search would find
  // the final one and leave nothing.
  if (const std::size_t line_feed = answer.rfind('\n'); line_feed != std::string_view::npos) {
    answer = trim_unicode_whitespace(answer.substr(line_feed + 1));
  }
  if (!is_absolute_folder_list(answer)) return std::nullopt;
  return std::string(answer);
}

LoginShellPathReading::LoginShellPathReading(std::chrono::milliseconds timeout) {
  const char* shell = std::getenv("SHELL");
  // The future then stays without a state, which adopt() takes as nothing to do.
  if (shell == nullptr || !is_valid_utf8(shell)) return;
  // The async policy starts the shell at once; the default one could put it off until adopt(). A
  // future made by std::async also waits in its destructor, so an object dropped without adopt()
  // still waits for the run to end.
  answer_ = std::async(std::launch::async,
                       [shell = std::string(shell), timeout] { return login_shell_path(shell, timeout); });
}

void LoginShellPathReading::adopt() {
  std::lock_guard lock(mutex_);
  // get() leaves the future without a state, so a later call returns here. The lock is held
  // through the wait, so a caller arriving meanwhile comes back after PATH has been dealt with.
  if (!answer_.valid()) return;
  if (const auto path = answer_.get()) ::setenv("PATH", path->c_str(), 1);
}

void adopt_login_shell_path(std::chrono::milliseconds timeout) { LoginShellPathReading(timeout).adopt(); }

std::optional<std::filesystem::path> sidecar_port_file() {
  const char* home = std::getenv("HOME");
  if (home == nullptr) return std::nullopt;
  return std::filesystem::path(home) / ".kestrune" / "sidecar-port";
}

std::optional<std::uint16_t> read_remembered_port(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string text;
  if (!std::getline(in, text)) return std::nullopt;
  unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Ports below 1024 are the system's; a file that says anything else is not ours to trust.
  if (error != std::errc() || end != text.data() + text.size() || value < 1024 || value > 65535) {
    return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

void remember_port(const std::filesystem::path& file, std::uint16_t port) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  // Written aside and renamed over, so a start that ends half-way never leaves half a number.
  auto written = file;
  written += ".new";
  {
    std::ofstream out(written, std::ios::trunc);
    out << port << '\n';
    // When the write fails, the remembered file stays as it was. Otherwise the stream is closed at
    // the end of this block, before the rename.
    if (!out.flush()) return;
  }
  std::filesystem::rename(written, file, ignored);
}

std::uint16_t reserve_sidecar_port(std::optional<std::uint16_t> remembered) {
  if (remembered) {
    // Ten looks with nine pauses between them: a port that stays taken is given up after about 900
    // ms, and one that is free at the first look costs no pause.
    for (int attempt = 0; attempt < remembered_port_tries; ++attempt) {
      if (attempt > 0) std::this_thread::sleep_for(remembered_port_pause);
      if (platform::loopback_port_is_free(*remembered)) return *remembered;
    }
    write_host_log_line("the sidecar's port of the last start (" + std::to_string(*remembered) +
                        ") is taken; it gets another");
  }
  const auto port = platform::find_free_loopback_port();
  if (port) return *port;
  if (port.error().stage == platform::FreePortError::Stage::bind) {
    stop_startup("Failed to find free port: " + port.error().system_error);
  }
  stop_startup("Failed to get local addr: " + port.error().system_error);
}

shell::Registrations register_host(std::uint16_t sidecar_port,
                                   std::shared_ptr<LoginShellPathReading> login_shell_path) {
  using shell::Facility;
  shell::Registrations registrations;
  // The set-up hook keeps its own copy of the shared pointer, so the PATH reading lives at least
  // until set-up asks for it.
  registrations.invoke_handler(invoke_handler)
      .facility(Facility::opener)
      .facility(Facility::dialog)
      .facility(Facility::process)
      .facility(Facility::updater)
      .facility(Facility::websocket)
      .facility(Facility::deep_link)
      .single_instance(second_instance_handler)
      .menu(build_app_menu, menu_event_handler)
      .page_load_handler(page_load_handler)
      .setup_hook([sidecar_port, login_shell_path](shell::WindowShell& shell) {
        // Before set-up reports PATH and hands it to the sidecar.
        if (login_shell_path) login_shell_path->adopt();
        startup_stamp("login-shell PATH adopted");
        Waiting waiting = Waiting::real();
        // The shell keeps loading the window's page while set-up waits for the sidecar.
        waiting.sleep = [&shell](std::chrono::milliseconds duration, std::stop_token stop) {
          shell.wait_for(duration, stop);
        };
        return setup_hook(shell, sidecar_port, std::move(waiting), shell.application_ending());
      })
      .window_event_handler(window_close_handler);
  return registrations;
}

namespace {

struct ContextThreadWork {
  ContextBuilder builder;
  // Stands until the builder's result is assigned over it, so the field holds a readable outcome
  // from the start.
  Result<manifest::ApplicationContext> result = failure("the context-creation thread did not run");
};

void* run_context_builder(void* argument) {
  auto* work = static_cast<ContextThreadWork*>(argument);
  // The outcome travels back through the shared struct; the thread's own return value is not used.
  work->result = work->builder();
  return nullptr;
}

}  // namespace

std::expected<manifest::ApplicationContext, ContextCreationError> create_context_on_large_stack(
    ContextBuilder builder) {
  // The thread reaches this local object through a pointer, so the function must not return before
  // the join once the thread has been created.
  ContextThreadWork work{std::move(builder)};
  pthread_attr_t attributes;
  ::pthread_attr_init(&attributes);
  int error = ::pthread_attr_setstacksize(&attributes, context_thread_stack_size);
  pthread_t thread{};
  // Both calls report through the same variable: a refused stack size means no thread is created,
  // and the join further down is reached only when one was.
  if (error == 0) error = ::pthread_create(&thread, &attributes, run_context_builder, &work);
  ::pthread_attr_destroy(&attributes);
  if (error != 0) {
    return std::unexpected(ContextCreationError{
        ContextCreationError::Stage::thread_not_created,
        std::string(std::strerror(error)) + " (os error " + std::to_string(error) + ")"});
  }
  ::pthread_join(thread, nullptr);
  if (!work.result) {
    return std::unexpected(
        ContextCreationError{ContextCreationError::Stage::build_failed, work.result.error()});
  }
  return std::move(*work.result);
}

int host_main(shell::WindowShell& shell) {
  open_log_file();
  startup_stamp("log opened");
  // The login shell reads the user's profile while the window is made; nothing the host starts
  // before set-up runs a command of the user's.
  auto login_shell_path = std::make_shared<LoginShellPathReading>();
  const auto port_file = sidecar_port_file();
  const auto remembered_port = port_file ? read_remembered_port(*port_file) : std::nullopt;
  const std::uint16_t sidecar_port = reserve_sidecar_port(remembered_port);
  // An absent or unreadable number counts as different, so the first start writes the file. With
  // 5000 remembered and 5001 reserved, 5001 is written; when 5000 was free again, the file is left
  // alone.
  if (port_file && remembered_port != sidecar_port) remember_port(*port_file, sidecar_port);
  startup_stamp("port chosen");
  shell::Registrations registrations = register_host(sidecar_port, login_shell_path);

  auto context = create_context_on_large_stack([sidecar_port] {
    return manifest::build_application_context(manifest::embedded_asset_table(), sidecar_port);
  });
  if (!context) {
    if (context.error().stage == ContextCreationError::Stage::thread_not_created) {
      stop_startup("unable to create thread with 8MiB stack: " + context.error().message);
    }
    // The builder's own message goes to the log first, because the closing line is fixed text that
    // does not carry the cause.
    write_log_line(context.error().message);
    stop_startup("the generated application context panicked during creation");
  }
  startup_stamp("context built");

  // Updates are checked against the build's own feed and key; without them the rest still runs.
  if (auto updates = built_in_updater_settings(*context)) {
    // This version runs: the one an update replaced is no longer needed to go back to.
    remove_previous_application_folder(updates->application_folder);
    // Handed to the shell before run_app, so the settings are in its managed state when the event
    // loop starts.
    shell.manage_state(std::make_shared<UpdaterSettings>(std::move(*updates)));
  } else {
    write_host_log_line("updates are off: " + updates.error());
  }

  // Returns when the event loop has ended. The set-up hook travels inside the registrations, so
  // the sidecar is started during this call and not before it.
  auto exit_code = shell.run_app(std::move(registrations), std::move(*context));
  if (!exit_code) stop_startup("error while running Kestrune: " + exit_code.error());
  return *exit_code;
}

}  // namespace kestrune::host
