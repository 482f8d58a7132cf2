/*
 * Plays a window shell in memory: operations change records under mutex_, and the application's
 * hooks run as work on the main thread, which is the thread that called run_app. run_app builds
 * the menu, opens the configured windows, runs the set-up hook, reports the first page loads and
 * then works through a queue until an exit code is set. start does the same on a thread of its
 * own, so that a test can act from outside. Since mutex_ is not recursive, hooks and callbacks are
 * called with it released; they may call back into the shell.
 */
#include "shell/headless/headless_shell.h"

#include "shell/page_contract.h"

namespace kestrune::shell {
namespace {

std::string not_found(const std::string& label) { return "window not found: " + label; }

}  // namespace

HeadlessShell::HeadlessShell(HeadlessShellOptions options) : options_(std::move(options)) {}

// The runner thread uses this object's members, so it is joined before they are destroyed.
// exit_app(0) wakes its loop but does not replace an exit code that is already set.
HeadlessShell::~HeadlessShell() {
  if (runner_.joinable()) {
    exit_app(0);
    runner_.join();
  }
  stop_runtime();
}

Result<int> HeadlessShell::run_app(Registrations registrations, manifest::ApplicationContext context) {
  adopt_page_access(context);
  {
    std::lock_guard lock(mutex_);
    // From here on work posted by this thread runs at once. Before that the id is the default one,
    // which no running thread has, so posted work waits in the queue.
    main_thread_ = std::this_thread::get_id();
    registrations_ = std::move(registrations);
  }
  // The builder receives the shell and may call it, so the lock is taken only to store the menu.
  // If it fails, no window has been opened yet.
  if (registrations_.menu_builder) {
    auto menu = registrations_.menu_builder(*this);
    if (!menu) return failure("failed to build the application menu: " + menu.error());
    std::lock_guard lock(mutex_);
    menu_ = std::move(*menu);
  }

  std::vector<std::pair<std::string, std::string>> first_pages;
  for (const auto& settings : context.config.windows) {
    if (!settings.create) continue;
    // Two configured windows with the same label make the second open_window fail, and the whole
    // run with it.
    auto opened = open_window(window_options_from(settings));
    if (!opened) return failure(opened.error());
  }

  if (registrations_.setup) {
    if (auto set_up = registrations_.setup(*this); !set_up) {
      end_application_work();
      return failure("failed to setup app: " + set_up.error());
    }
  }

  // Pages begin loading once the loop runs, after set-up.
  {
    std::lock_guard lock(mutex_);
    // Labels and addresses are copied because a page_load hook may open or destroy windows, which
    // would change the map during the walk. Windows opened by the set-up hook are included.
    // open_window reports no load itself, so a window opened later gets one through
    // navigate_webview or load_page.
    for (const auto& [label, record] : windows_) first_pages.emplace_back(label, record.url);
  }
  for (const auto& [label, url] : first_pages) fire_page_load(label, url);

  while (true) {
    std::function<void()> work;
    {
      std::unique_lock lock(mutex_);
      work_ready_.wait(lock, [&] { return exit_code_.has_value() || !main_thread_work_.empty(); });
      // The queue is emptied before the loop ends. After exit_app(3) with two jobs waiting, both
      // still run, the third pass finds the queue empty and breaks, and run_app returns 3. An
      // empty queue here also means that the exit code is set, which the last line relies on.
      if (main_thread_work_.empty()) break;
      work = std::move(main_thread_work_.front());
      main_thread_work_.pop_front();
    }
    // Run without the lock, since the work usually takes it itself.
    work();
  }
  end_application_work();
  std::lock_guard lock(mutex_);
  return *exit_code_;
}

// The first code wins: exit_app(3) followed by exit_app(0) ends with 3. Two conditions are
// signalled because the loop waits on one and wait_for_exit on the other.
void HeadlessShell::exit_app(int code) {
  std::lock_guard lock(mutex_);
  if (!exit_code_) exit_code_ = code;
  work_ready_.notify_all();
  exited_.notify_all();
}

// On the main thread the work runs before this returns, ahead of what is queued; from other
// threads it is queued in order. Callers must not hold mutex_, or inline work that takes it would
// deadlock.
void HeadlessShell::run_on_main_thread(std::function<void()> work) {
  if (on_main_thread()) {
    work();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    main_thread_work_.push_back(std::move(work));
  }
  // Outside the lock, so that the woken loop does not wait for it; only the loop waits here.
  work_ready_.notify_one();
}

std::optional<Window> HeadlessShell::get_window(const std::string& label) {
  std::lock_guard lock(mutex_);
  if (!windows_.contains(label)) return std::nullopt;
  return Window{label};
}

// An address with a scheme stays as it is. Others go under the host page prefix with one leading
// slash dropped, so "/settings" and "settings" give the same page.
std::string HeadlessShell::resolve_page_url(const std::string& url) const {
  if (url.starts_with("http://") || url.starts_with("https://") || url.find("://") != std::string::npos)
    return url;
  return std::string(host_page_prefix) + (url.starts_with("/") ? url.substr(1) : url);
}

Result<Window> HeadlessShell::open_window(const WindowOptions& options) {
  std::lock_guard lock(mutex_);
  if (windows_.contains(options.label))
    return failure("a window with the label " + options.label + " already exists");
  HeadlessWindowRecord record;
  record.options = options;
  record.url = resolve_page_url(options.url);
  record.visible = options.visible;
  // Focus needs visibility: a window opened hidden stays unfocused even if its options ask for
  // focus.
  record.focused = options.visible && options.focus;
  record.page_api_scripts = injected_page_scripts();
  if (record.focused) {
    // Keeps at most one window focused; the new one is not in the map yet and so is not cleared.
    for (auto& [label, other] : windows_) other.focused = false;
  }
  windows_.emplace(options.label, std::move(record));
  return Window{options.label};
}

Result<void> HeadlessShell::show_window(const Window& window) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.label);
  if (found == windows_.end()) return failure(not_found(window.label));
  found->second.visible = true;
  return {};
}

// A hidden window loses focus and no other window gains it, so afterwards there may be no focused
// window.
Result<void> HeadlessShell::hide_window(const Window& window) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.label);
  if (found == windows_.end()) return failure(not_found(window.label));
  found->second.visible = false;
  found->second.focused = false;
  return {};
}

Result<void> HeadlessShell::focus_window(const Window& window) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.label);
  if (found == windows_.end()) return failure(not_found(window.label));
  // Clearing all first and then setting the target also works when the target already had the
  // focus. Visibility is left alone.
  for (auto& [label, other] : windows_) other.focused = false;
  found->second.focused = true;
  return {};
}

// Success means that the window existed and the request was posted. The window_event hook may
// still refuse it, and the window then stays. Called on the main thread, the whole request is
// settled before this returns.
Result<void> HeadlessShell::close_window(const Window& window) {
  if (!get_window(window.label)) return failure(not_found(window.label));
  run_on_main_thread([this, label = window.label] { request_close(label); });
  return {};
}

// Unlike close_window this cannot be refused: the CloseRequest is there only because the hook
// takes one, and its answer is not read. The record is already gone when the hook hears of it, so
// get_window finds nothing for that label.
Result<void> HeadlessShell::destroy_window(const Window& window) {
  {
    std::lock_guard lock(mutex_);
    if (windows_.erase(window.label) == 0) return failure(not_found(window.label));
  }
  if (registrations_.window_event) {
    CloseRequest ignored;
    const WindowEvent destroyed{window, WindowEvent::Kind::destroyed};
    run_on_main_thread(
        [this, destroyed, ignored]() mutable { registrations_.window_event(*this, destroyed, ignored); });
  }
  return {};
}

Result<void> HeadlessShell::eval_script(const Window& window, const std::string& script) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.label);
  if (found == windows_.end()) return failure(not_found(window.label));
  found->second.scripts.push_back(script);
  return {};
}

// The new address shows in the record at once, while the page load is reported on the main thread.
// The address is stored as given; only open_window resolves it.
Result<void> HeadlessShell::navigate_webview(const Window& window, const std::string& url) {
  {
    std::lock_guard lock(mutex_);
    const auto found = windows_.find(window.label);
    if (found == windows_.end()) return failure(not_found(window.label));
    found->second.url = url;
  }
  run_on_main_thread([this, label = window.label, url] { fire_page_load(label, url); });
  return {};
}

Result<void> HeadlessShell::create_tray(const TrayOptions& options, TrayMenuEventHandler on_menu_event) {
  std::lock_guard lock(mutex_);
  if (trays_.contains(options.id))
    return failure("a tray icon with the id " + options.id + " already exists");
  // A new tray icon starts visible. The handler is kept beside the record for
  // choose_tray_menu_item to call.
  trays_.emplace(options.id, TrayEntry{HeadlessTrayRecord{options, true}, std::move(on_menu_event)});
  return {};
}

bool HeadlessShell::get_tray(const std::string& id) {
  std::lock_guard lock(mutex_);
  return trays_.contains(id);
}

Result<void> HeadlessShell::tray_set_icon(const std::string& id, const RgbaImage& icon) {
  std::lock_guard lock(mutex_);
  const auto found = trays_.find(id);
  if (found == trays_.end()) return failure("no tray icon " + id);
  // Overwrites the icon in the stored options, so tray_record shows the latest one and not the one
  // given at creation.
  found->second.record.options.icon = icon;
  return {};
}

Result<void> HeadlessShell::tray_set_tooltip(const std::string& id, const std::string& tooltip) {
  std::lock_guard lock(mutex_);
  const auto found = trays_.find(id);
  if (found == trays_.end()) return failure("no tray icon " + id);
  found->second.record.options.tooltip = tooltip;
  return {};
}

Result<void> HeadlessShell::tray_set_visible(const std::string& id, bool visible) {
  std::lock_guard lock(mutex_);
  const auto found = trays_.find(id);
  if (found == trays_.end()) return failure("no tray icon " + id);
  found->second.record.visible = visible;
  return {};
}

Result<void> HeadlessShell::open_with_system(const std::string& url_or_path) {
  std::lock_guard lock(mutex_);
  // Nothing is opened; the request is only noted for opened_with_system.
  opened_.push_back(url_or_path);
  return {};
}

Result<void> HeadlessShell::start_dragging(const Window& window) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.label);
  if (found == windows_.end()) return failure(not_found(window.label));
  ++found->second.drags_started;
  return {};
}

Result<void> HeadlessShell::set_fullscreen(const Window& window, bool fullscreen) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.label);
  if (found == windows_.end()) return failure(not_found(window.label));
  found->second.fullscreen = fullscreen;
  return {};
}

Result<bool> HeadlessShell::is_fullscreen(const Window& window) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.label);
  if (found == windows_.end()) return failure(not_found(window.label));
  return found->second.fullscreen;
}

Result<PhysicalPosition> HeadlessShell::window_outer_position(const Window& window) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.label);
  if (found == windows_.end()) return failure(not_found(window.label));
  // A new window has no position or size until set_window_frame gives one, so both queries fail at
  // first, while the scale factor starts at 1.0.
  if (!found->second.outer_position) return failure("the position of " + window.label + " cannot be read");
  return *found->second.outer_position;
}

Result<PhysicalSize> HeadlessShell::window_outer_size(const Window& window) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.label);
  if (found == windows_.end()) return failure(not_found(window.label));
  if (!found->second.outer_size) return failure("the size of " + window.label + " cannot be read");
  return *found->second.outer_size;
}

Result<double> HeadlessShell::window_scale_factor(const Window& window) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(window.label);
  if (found == windows_.end()) return failure(not_found(window.label));
  return found->second.scale_factor;
}

// Replaces all three values together. With no position, a size and no factor given, the position
// becomes unreadable, the size can be read and the factor goes back to 1.0.
void HeadlessShell::set_window_frame(const std::string& label, std::optional<PhysicalPosition> position,
                                     std::optional<PhysicalSize> size, double scale_factor) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(label);
  if (found == windows_.end()) return;
  found->second.outer_position = position;
  found->second.outer_size = size;
  found->second.scale_factor = scale_factor;
}

// Answers on the calling thread before returning. The prepared paths are copied, not used up, so
// later dialogs get the same answer until it is changed.
void HeadlessShell::show_open_dialog(const Window& parent, const OpenDialogOptions& options,
                                     OpenDialogAnswer answer) {
  std::vector<std::string> chosen;
  {
    std::lock_guard lock(mutex_);
    open_dialogs_.emplace_back(parent.label, options);
    chosen = open_dialog_answer_;
  }
  answer(std::move(chosen));
}

void HeadlessShell::show_message_dialog(const Window& parent, const MessageDialogOptions& options,
                                        MessageDialogAnswer answer) {
  bool choice = false;
  {
    std::lock_guard lock(mutex_);
    message_dialogs_.emplace_back(parent.label, options);
    choice = message_dialog_answer_;
  }
  // Called after the lock is released, so the answer may open another dialog. The choice is true
  // unless a test has changed it.
  answer(choice);
}

Result<void> HeadlessShell::restart_app() {
  std::lock_guard lock(mutex_);
  ++restarts_;
  return {};
}

// Connects without looking at the address and never reports a failure. The entry exists before
// on_connected runs, so the callback can send on the number straight away.
void HeadlessShell::websocket_connect(const std::string& url, WebSocketListener on_message,
                                      WebSocketConnected on_connected) {
  std::uint64_t connection = 0;
  {
    std::lock_guard lock(mutex_);
    connection = next_websocket_++;
    websockets_.emplace(connection, WebSocketEntry{HeadlessWebSocketRecord{url, {}}, std::move(on_message)});
  }
  on_connected(connection);
}

Result<void> HeadlessShell::websocket_send(std::uint64_t connection, const WebSocketMessage& message) {
  std::lock_guard lock(mutex_);
  const auto found = websockets_.find(connection);
  if (found == websockets_.end()) return failure("no WebSocket connection " + std::to_string(connection));
  // Messages of every kind are only recorded. A close message does not remove the connection;
  // websocket_close does.
  found->second.record.sent.push_back(message);
  return {};
}

void HeadlessShell::websocket_close(std::uint64_t connection) {
  std::lock_guard lock(mutex_);
  // Drops the record with the connection, so a test must read websocket_record before this. The
  // listener is not told, and an unknown number is ignored.
  websockets_.erase(connection);
}

Result<std::filesystem::path> HeadlessShell::get_resource_dir() {
  if (!options_.resource_dir) return failure("no resource folder in this shell");
  return *options_.resource_dir;
}

Result<SidecarCommand> HeadlessShell::sidecar_command(std::string_view name) {
  if (options_.sidecar_folder) return make_sidecar_command(*options_.sidecar_folder, name);
  // The qualified name calls the base version directly; an unqualified call would come back here
  // without end.
  return WindowShell::sidecar_command(name);
}

// To be called once for a shell, because assigning to a runner_ that is still joinable ends the
// program.
Result<void> HeadlessShell::start(Registrations registrations, manifest::ApplicationContext context) {
  // Reports the set-up hook's outcome, or the build failure that came before it, exactly once.
  struct StartReport {
    std::promise<Result<void>> promise;
    std::once_flag once;
    void report(Result<void> outcome) {
      // A failing set-up hook reports twice, first from the wrapper below and then when run_app
      // returns the failure. A second set_value would throw, so only the first report counts.
      std::call_once(once, [&] { promise.set_value(std::move(outcome)); });
    }
  };
  auto report = std::make_shared<StartReport>();
  auto started = report->promise.get_future();
  // The wrapper is installed even when there is no set-up hook; otherwise a run without one would
  // leave start waiting.
  registrations.setup = [setup = std::move(registrations.setup), report](WindowShell& shell) -> Result<void> {
    Result<void> outcome = setup ? setup(shell) : Result<void>{};
    report->report(outcome);
    return outcome;
  };
  runner_ = std::thread(
      [this, registrations = std::move(registrations), context = std::move(context), report]() mutable {
        auto outcome = run_app(std::move(registrations), std::move(context));
        if (!outcome) {
          // Reached first when the run fails before set-up, for example in the menu builder.
          report->report(failure(outcome.error()));
          std::lock_guard lock(mutex_);
          // No exit_app call may follow a failed run, so this code is what lets wait_for_exit
          // return before its timeout.
          if (!exit_code_) exit_code_ = -1;
          exited_.notify_all();
        }
      });
  return started.get();
}

// Returns as soon as a code is recorded, at which point the loop may still be running queued work.
// Empty when the time runs out first.
std::optional<int> HeadlessShell::wait_for_exit(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  exited_.wait_for(lock, timeout, [&] { return exit_code_.has_value(); });
  return exit_code_;
}

std::future<Result<CommandValue>> HeadlessShell::invoke_as_page(const std::string& window_label,
                                                                const std::string& origin,
                                                                const std::string& command,
                                                                nlohmann::json args) {
  // Shared because std::function needs work that can be copied, and because the responder may
  // outlive this job when a command answers later. It can be used once: a second set_value throws.
  auto promise = std::make_shared<std::promise<Result<CommandValue>>>();
  auto answer = promise->get_future();
  Invocation invocation{command, std::move(args), window_label, origin};
  run_on_main_thread([this, invocation = std::move(invocation), promise]() mutable {
    Responder respond = [promise](Result<CommandValue> result) { promise->set_value(std::move(result)); };
    // Checked when the job runs, so a window destroyed while the call was queued gives the
    // not-found failure and the command is not dispatched.
    if (!get_window(invocation.window_label)) {
      respond(failure(not_found(invocation.window_label)));
    } else {
      dispatch_page_call(registrations_, invocation, std::move(respond));
    }
  });
  return answer;
}

void HeadlessShell::choose_menu_item(const std::string& id) {
  run_on_main_thread([this, id] {
    if (registrations_.menu_event) registrations_.menu_event(*this, id);
  });
}

void HeadlessShell::choose_tray_menu_item(const std::string& tray_id, const std::string& item_id) {
  run_on_main_thread([this, tray_id, item_id] {
    TrayMenuEventHandler handler;
    {
      std::lock_guard lock(mutex_);
      const auto found = trays_.find(tray_id);
      if (found == trays_.end()) return;
      // The handler is copied under the lock and called without it, so it may change trays. An
      // unknown tray is ignored, and the item id is not checked against the menu.
      handler = found->second.on_menu_event;
    }
    if (handler) handler(*this, item_id);
  });
}

void HeadlessShell::request_close(const std::string& label) {
  run_on_main_thread([this, label] {
    // The window may have gone while the request was queued; then no hook is called.
    if (!get_window(label)) return;
    CloseRequest request;
    if (registrations_.window_event) {
      registrations_.window_event(*this, WindowEvent{Window{label}, WindowEvent::Kind::close_requested},
                                  request);
    }
    // This already runs on the main thread, so the destroyed event is reported inside this call,
    // directly after close_requested.
    if (!request.refused()) (void)destroy_window(Window{label});
  });
}

void HeadlessShell::load_page(const std::string& label, const std::string& url) {
  (void)navigate_webview(Window{label}, url);
}

void HeadlessShell::start_second_instance(std::vector<std::string> args, std::string cwd) {
  run_on_main_thread([this, args = std::move(args), cwd = std::move(cwd)] {
    if (registrations_.second_instance) registrations_.second_instance(*this, args, cwd);
  });
}

void HeadlessShell::raise_event(const std::string& name, const std::string& payload) {
  run_on_main_thread([this, name, payload] { emit_event(name, payload); });
}

// Must run on the main thread without the lock. Nothing is really loaded, so finished follows
// started at once; page_replaced comes first, even when there is no page_load hook.
void HeadlessShell::fire_page_load(const std::string& label, const std::string& url) {
  page_replaced(label);
  if (!registrations_.page_load) return;
  registrations_.page_load(*this, PageLoad{Window{label}, url, PageLoad::Phase::started});
  registrations_.page_load(*this, PageLoad{Window{label}, url, PageLoad::Phase::finished});
}

std::optional<HeadlessWindowRecord> HeadlessShell::window_record(const std::string& label) {
  std::lock_guard lock(mutex_);
  const auto found = windows_.find(label);
  if (found == windows_.end()) return std::nullopt;
  // A copy, so a test can read it while the main thread goes on changing the window; later changes
  // do not show in it.
  return found->second;
}

std::optional<HeadlessTrayRecord> HeadlessShell::tray_record(const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto found = trays_.find(id);
  if (found == trays_.end()) return std::nullopt;
  return found->second.record;
}

std::optional<Menu> HeadlessShell::app_menu() {
  std::lock_guard lock(mutex_);
  return menu_;
}

std::vector<std::string> HeadlessShell::opened_with_system() {
  std::lock_guard lock(mutex_);
  return opened_;
}

void HeadlessShell::answer_open_dialogs_with(std::vector<std::string> paths) {
  std::lock_guard lock(mutex_);
  open_dialog_answer_ = std::move(paths);
}

void HeadlessShell::answer_message_dialogs_with(bool choice) {
  std::lock_guard lock(mutex_);
  message_dialog_answer_ = choice;
}

std::vector<std::pair<std::string, OpenDialogOptions>> HeadlessShell::open_dialogs_shown() {
  std::lock_guard lock(mutex_);
  return open_dialogs_;
}

std::vector<std::pair<std::string, MessageDialogOptions>> HeadlessShell::message_dialogs_shown() {
  std::lock_guard lock(mutex_);
  return message_dialogs_;
}

int HeadlessShell::restarts_requested() {
  std::lock_guard lock(mutex_);
  return restarts_;
}

std::optional<HeadlessWebSocketRecord> HeadlessShell::websocket_record(std::uint64_t connection) {
  std::lock_guard lock(mutex_);
  const auto found = websockets_.find(connection);
  if (found == websockets_.end()) return std::nullopt;
  return found->second.record;
}

// The listener runs on the calling thread, not on the main thread. It is copied first, so it may
// close its own connection during the call. Closed or unknown numbers are ignored.
void HeadlessShell::deliver_websocket_message(std::uint64_t connection, const WebSocketMessage& message) {
  WebSocketListener listener;
  {
    std::lock_guard lock(mutex_);
    const auto found = websockets_.find(connection);
    if (found == websockets_.end()) return;
    listener = found->second.listener;
  }
  listener(connection, message);
}

// The queue is first in, first out, so once this marker has run, so has what was queued before it.
// It needs a running loop, or the wait does not end. On the main thread the marker runs at once
// and the queue is left as it is.
void HeadlessShell::drain_main_thread() {
  std::promise<void> done;
  auto done_future = done.get_future();
  run_on_main_thread([&done] { done.set_value(); });
  done_future.wait();
}

}  // namespace kestrune::shell
