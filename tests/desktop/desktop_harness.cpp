/*
 * Drives the shell under test from a script thread while the shell's own loop keeps the thread
 * that called run. The handlers built by the session write each report into one Records object
 * under a mutex and wake the waiters, so a script waits for a condition on the records and does
 * not guess at delays. Child programs are handled the same way: reader threads append to one
 * string, and waits on it are bounded by patience. A loopback server supplies a page over real
 * HTTP. The script thread starts inside the set-up hook and is joined after run_app returns.
 */
#include "desktop_harness.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "platform/subprocess.h"

// POSIX leaves it to the program to declare this variable; ChildProcess reads the inherited
// environment through it.
extern char** environ;

namespace kestrune::desktop_testing {

// A file that cannot be opened gives an empty list, so a test may poll this before the file
// exists. A last line without a newline still counts.
std::vector<std::string> read_lines(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The condition is tried before the deadline is looked at, so one that already holds returns at
// once. The deadline is checked between tries and cannot interrupt a condition that blocks.
bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Counts repeats too: a page loaded and then reloaded gives 2. The URL has to match to the letter.
int Records::finished_loads(const std::string& label, const std::string& url) const {
  int count = 0;
  for (const auto& load : loads) {
    if (load.window.label == label && load.url == url && load.phase == PageLoad::Phase::finished) ++count;
  }
  return count;
}

std::vector<Invocation> Records::calls_named(const std::string& command) const {
  std::vector<Invocation> named;
  for (const auto& call : calls) {
    if (call.command == command) named.push_back(call);
  }
  return named;
}

// The returned source owns the map, so the caller's copy need not outlive this call. Paths are
// matched exactly: with "/index.html" in the map, "/" finds nothing.
shell::AssetSource page_source(Pages pages) {
  return [pages =
              std::move(pages)](std::string_view path) -> std::optional<std::pair<std::string, std::string>> {
    const auto found = pages.find(std::string(path));
    if (found == pages.end()) return std::nullopt;
    return std::pair{found->second, std::string("text/html")};
  };
}

manifest::ApplicationContext test_context(std::optional<std::vector<manifest::WindowSettings>> windows) {
  manifest::ApplicationContext context;
  context.config = manifest::make_app_config();
  context.config.identifier = "com.kestrune.DesktopTests";
  // No value keeps the windows that make_app_config set; an empty list replaces them with no
  // windows at all.
  if (windows) context.config.windows = std::move(*windows);
  return context;
}

Session::Session(Pages pages) : shell(page_source(std::move(pages)), {"desktop_tests"}) {
  on_invoke = [](const Invocation& invocation, Responder respond) {
    if (invocation.command == "echo") return respond(invocation.args);
    // The args have to be a JSON object here, because value() throws on other types. A missing
    // message rejects with an empty text.
    if (invocation.command == "reject")
      return respond(failure(invocation.args.value("message", std::string())));
    respond(nlohmann::json(nullptr));
  };
}

// The handlers keep a pointer to this session, which therefore has to outlive the shell's use of
// them.
shell::Registrations Session::registrations() {
  shell::Registrations registrations;
  registrations.invoke_handler([this](shell::WindowShell&, const Invocation& invocation, Responder respond) {
    // Recorded before it is answered, so once a page has its answer the call is already in the
    // records. The lock is released again before on_invoke runs, which may therefore read the
    // records itself.
    record([&](Records& records) { records.calls.push_back(invocation); });
    on_invoke(invocation, std::move(respond));
    return true;
  });
  registrations.page_load_handler([this](shell::WindowShell&, const PageLoad& load) {
    record([&](Records& records) { records.loads.push_back(load); });
  });
  registrations.window_event_handler(
      [this](shell::WindowShell&, const WindowEvent& event, shell::CloseRequest& request) {
        record([&](Records& records) { records.window_events.push_back(event); });
        if (on_window_event) on_window_event(event, request);
      });
  // This listener goes on the shell itself and not into the returned registrations.
  shell.listen_event("deep-link://new-url", [this](shell::WindowShell&, const std::string& payload) {
    record([&](Records& records) { records.deep_links.push_back(payload); });
  });
  return registrations;
}

shell::TrayMenuEventHandler Session::tray_recorder() {
  return [this](shell::WindowShell&, const std::string& id) {
    record([&](Records& records) { records.tray_ids.push_back(id); });
  };
}

shell::MenuEventHandler Session::menu_recorder() {
  return [this](shell::WindowShell&, const std::string& id) {
    record([&](Records& records) { records.menu_ids.push_back(id); });
  };
}

Result<int> Session::run(shell::Registrations registrations, manifest::ApplicationContext context,
                         const std::function<void(Session&)>& script) {
  std::thread driver;
  // The hook and the thread may hold references to driver and script because run stays in this
  // frame until run_app has returned and the thread is joined.
  registrations.setup_hook([this, &driver, &script](shell::WindowShell&) -> Result<void> {
    if (during_setup) during_setup(shell);
    driver = std::thread([this, &script] {
      script(*this);
      // Reached as well when a failed ASSERT returns early from the script, so a failing test
      // still ends the application loop.
      shell.exit_app(script_end_code);
    });
    return {};
  });
  auto outcome = shell.run_app(std::move(registrations), std::move(context));
  // When run_app fails before the hook there is no thread to join. Otherwise the join is required,
  // since destroying a joinable std::thread terminates the program.
  if (driver.joinable()) driver.join();
  return outcome;
}

// The condition runs with the mutex held, so it must use the records it is given; calling
// records() or another wait from inside it would lock the same mutex twice. What was recorded
// before the call counts too.
bool Session::wait_for(const std::function<bool(const Records&)>& condition) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, patience, [&] { return condition(records_); });
}

Records Session::records() {
  std::lock_guard lock(mutex_);
  return records_;
}

std::optional<Invocation> Session::wait_for_call(const std::string& command, std::size_t skip) {
  std::optional<Invocation> found;
  wait_for([&](const Records& records) {
    const auto calls = records.calls_named(command);
    // With skip 0 one call is enough and calls[0] is taken; with skip 1 two are needed and
    // calls[1] is taken.
    if (calls.size() <= skip) return false;
    found = calls[skip];
    return true;
  });
  return found;
}

// The count runs from the start of the session, so to await one reload of a page that has loaded
// once, pass 2.
bool Session::wait_for_finished_load(const std::string& label, const std::string& url, int count) {
  return wait_for([&](const Records& records) { return records.finished_loads(label, url) >= count; });
}

PageServer::PageServer(std::string html) : html_(std::move(html)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // The address leaves the port at 0, which lets the kernel pick a free one; getsockname then
  // reads back which it was. On failure no thread starts and the port stays 0.
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(listener_);
    listener_ = -1;
    return;
  }
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

// Shutting the socket down wakes the thread blocked in accept4. The descriptor is closed only
// after the join, so its number cannot be reused while the thread still works with it.
PageServer::~PageServer() {
  if (listener_ >= 0) ::shutdown(listener_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
  if (listener_ >= 0) ::close(listener_);
}

std::string PageServer::url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PageServer::serve() {
  while (true) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return;
    std::string request;
    char buffer[4096];
    // The blank line that ends the headers may be split between two reads, so the whole text
    // received so far is searched.
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(connection, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      request.append(buffer, static_cast<std::size_t>(got));
    }
    const std::string answer =
        "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
        std::to_string(html_.size()) + "\r\nConnection: close\r\n\r\n" + html_;
    std::size_t sent = 0;
    while (sent < answer.size()) {
      // One send may take just part of the answer, hence the loop. MSG_NOSIGNAL turns a connection
      // closed by the browser into an error return instead of a SIGPIPE that would end the test
      // program.
      const ssize_t wrote = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (wrote <= 0) break;
      sent += static_cast<std::size_t>(wrote);
    }
    ::close(connection);
  }
}

ChildProcess::ChildProcess(std::vector<std::string> argv,
                           const std::vector<std::pair<std::string, std::optional<std::string>>>& environment,
                           Collect collect) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text(*entry);
    const std::string name = text.substr(0, text.find('='));
    const bool changed = std::any_of(environment.begin(), environment.end(),
                                     [&](const auto& change) { return change.first == name; });
    // Inherited entries named in the changes are dropped first, so no name appears twice. With A
    // set to "1" and B given no value, the child sees A=1 and no B.
    if (!changed) entries.push_back(text);
  }
  for (const auto& [name, value] : environment) {
    if (value) entries.push_back(name + "=" + *value);
  }
  platform::SpawnRequest request;
  request.argv = std::move(argv);
  request.environment = std::move(entries);
  request.null_standard_input = true;
  auto spawned = platform::spawn_with_pipes(request);
  // Leaves pid_ at -1, which is how started() reports the failure.
  if (!spawned) return;
  pid_ = spawned->pid;
  const auto collector = [this](platform::UniqueFd stream) {
    return [this, stream = std::move(stream)] {
      char buffer[4096];
      while (true) {
        const ssize_t got = ::read(stream.get(), buffer, sizeof(buffer));
        // Taken after the read, so a reader waiting for a silent child does not block output() or
        // the waits.
        std::lock_guard lock(mutex_);
        if (got <= 0) {
          --open_streams_;
          changed_.notify_all();
          return;
        }
        output_.append(buffer, static_cast<std::size_t>(got));
        changed_.notify_all();
      }
    };
  };
  // Set before the readers start, because each takes one off when its stream ends.
  open_streams_ = collect == Collect::both_streams ? 2 : 1;
  reader_ = std::thread(collector(std::move(spawned->standard_output)));
  if (collect == Collect::both_streams) {
    error_reader_ = std::thread(collector(std::move(spawned->standard_error)));
    return;
  }
  // Passed on to the test's own, for the diagnosis of a failure.
  std::thread([error = std::move(spawned->standard_error)] {
    // This thread is detached and may outlive the object, so it holds the stream alone and nothing
    // of this.
    char buffer[4096];
    while (true) {
      const ssize_t got = ::read(error.get(), buffer, sizeof(buffer));
      if (got <= 0) return;
      if (::write(STDERR_FILENO, buffer, static_cast<std::size_t>(got)) < 0) return;
    }
  }).detach();
}

ChildProcess::~ChildProcess() {
  // A reaped process must not be signalled, as its pid may already belong to another. The kill
  // comes before the joins because the readers end when the pipes close.
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (reader_.joinable()) reader_.join();
  if (error_reader_.joinable()) error_reader_.join();
}

bool ChildProcess::wait_for_output(const std::string& text) {
  std::unique_lock lock(mutex_);
  // Searches everything collected from the start, so text that came earlier or in two pieces is
  // found.
  return changed_.wait_for(lock, patience, [&] { return output_.find(text) != std::string::npos; });
}

std::optional<int> ChildProcess::wait_for_exit() {
  if (pid_ <= 0) return std::nullopt;
  int status = 0;
  // With WNOHANG, waitpid gives 0 while the child runs and its pid once it has ended. The kernel
  // hands out the status once, so call this once per child.
  const bool ended = eventually([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; });
  if (!ended) return std::nullopt;
  reaped_ = true;
  {
    // What the child wrote last may still be on its way through the pipe.
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, patience, [&] { return open_streams_ == 0; });
  }
  if (!WIFEXITED(status)) return std::nullopt;
  return WEXITSTATUS(status);
}

std::string ChildProcess::output() {
  std::lock_guard lock(mutex_);
  return output_;
}

}  // namespace kestrune::desktop_testing
