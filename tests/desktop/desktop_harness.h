// Runs a GtkShell on the test's main thread while a test script drives it from a worker thread,
// and records what the shell reports.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell/gtk/gtk_shell.h"

namespace kestrune::desktop_testing {

using shell::GtkShell;
using shell::Invocation;
using shell::PageLoad;
using shell::Responder;
using shell::WindowEvent;

// The longest any wait of a test goes on; reached only when something is broken, so that a broken
// build fails instead of hanging. Nothing is measured against it.
inline constexpr std::chrono::seconds patience{30};

// The page every window of the tests opens first.
inline const std::string index_url = "asset://localhost/index.html";

// The folder that stands in for the user's home during the test run (see desktop_main.cpp).
struct TestHome {
  std::filesystem::path root;
  std::filesystem::path runtime_dir;  // XDG_RUNTIME_DIR
  std::filesystem::path opened_list;  // what the stand-in default browser was asked to open, a line each
};
const TestHome& test_home();

std::vector<std::string> read_lines(const std::filesystem::path& file);

// Polls the condition until it holds, for at most `patience`.
bool eventually(const std::function<bool()>& condition);

struct Records {
  std::vector<PageLoad> loads;
  std::vector<Invocation> calls;
  std::vector<WindowEvent> window_events;
  std::vector<std::string> menu_ids;
  std::vector<std::string> tray_ids;
  std::vector<std::string> deep_links;  // payloads of the deep-link event

  int finished_loads(const std::string& label, const std::string& url) const;
  std::vector<Invocation> calls_named(const std::string& command) const;
};

// Pages served by the asset scheme in tests: path ("/index.html") to HTML text.
using Pages = std::map<std::string, std::string>;
shell::AssetSource page_source(Pages pages);

// A context whose configuration opens the given windows (the product's main window when none).
manifest::ApplicationContext test_context(std::optional<std::vector<manifest::WindowSettings>> windows = {});

class Session {
 public:
  // The exit code the session's own end asks for, so a test can tell it from an exit of the app's own.
  static constexpr int script_end_code = 42;

  explicit Session(Pages pages);

  GtkShell shell;

  // What the page's commands do. Unless changed: "echo" answers its args, "reject" rejects with
  // args.message, and every other command answers null. Every call is recorded.
  std::function<void(const Invocation&, Responder)> on_invoke;
  // Unless changed, the window-event handler only records.
  std::function<void(const WindowEvent&, shell::CloseRequest&)> on_window_event;

  // What the set-up hook does on the main thread before the script starts; nothing unless set.
  std::function<void(GtkShell&)> during_setup;

  // Registrations that record everything the shell reports; facilities may be added.
  shell::Registrations registrations();

  // Runs run_app on this (the main) thread with the registrations; the script runs on a worker once
  // set-up has returned, and the application is asked to exit with script_end_code when it ends.
  Result<int> run(shell::Registrations registrations, manifest::ApplicationContext context,
                  const std::function<void(Session&)>& script);
  Result<int> run(const std::function<void(Session&)>& script) {
    return run(registrations(), test_context(), script);
  }

  // Runs work on the main thread and waits for its value; for the script thread.
  template <typename Work>
  auto on_main(Work work) -> decltype(work()) {
    using Value = decltype(work());
    auto promise = std::make_shared<std::promise<Value>>();
    auto future = promise->get_future();
    shell.run_on_main_thread([promise, work]() mutable {
      if constexpr (std::is_void_v<Value>) {
        work();
        promise->set_value();
      } else {
        promise->set_value(work());
      }
    });
    return future.get();
  }

  // A tray menu handler that records the chosen ids.
  shell::TrayMenuEventHandler tray_recorder();
  // A menu handler that records the chosen ids.
  shell::MenuEventHandler menu_recorder();

  // Waits until the records satisfy the condition; false when they did not within `patience`.
  bool wait_for(const std::function<bool(const Records&)>& condition);
  Records records();

  // Waits for the first call of a command after `skip` earlier ones.
  std::optional<Invocation> wait_for_call(const std::string& command, std::size_t skip = 0);
  bool wait_for_finished_load(const std::string& label, const std::string& url, int count = 1);

 private:
  template <typename Change>
  void record(Change change) {
    std::lock_guard lock(mutex_);
    change(records_);
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  Records records_;
};

// A loopback HTTP server that answers every GET with one HTML page.
class PageServer {
 public:
  explicit PageServer(std::string html);
  ~PageServer();
  PageServer(const PageServer&) = delete;
  PageServer& operator=(const PageServer&) = delete;

  std::uint16_t port() const { return port_; }
  std::string url(const std::string& path = "/") const;

 private:
  void serve();

  std::string html_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::thread thread_;
};

// A child program whose standard output is collected as it comes.
class ChildProcess {
 public:
  enum class Collect { standard_output, both_streams };
  // `environment` changes this process's environment for the child: a value sets, none removes.
  // What is not collected of standard error is passed on to the test's own.
  ChildProcess(std::vector<std::string> argv,
               const std::vector<std::pair<std::string, std::optional<std::string>>>& environment = {},
               Collect collect = Collect::standard_output);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  bool started() const { return pid_ > 0; }
  bool wait_for_output(const std::string& text);
  // The exit code, or nothing when the child was ended by a signal or did not end within `patience`;
  // once it has ended, what it wrote has been collected (unless its own children keep the pipes).
  std::optional<int> wait_for_exit();
  std::string output();
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string output_;
  int open_streams_ = 0;  // the collected streams that have not reached their end
  std::thread reader_;
  std::thread error_reader_;
};

}  // namespace kestrune::desktop_testing
