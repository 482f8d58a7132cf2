// The window shell: windows around a web view, menus, tray, page bridge, tasks and the sidecar process.
// The host is written against this interface only. Every operation may be called from any thread;
// a backend with a single UI thread marshals the call onto it. Handlers the host registers run on
// the shell's main thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <typeindex>
#include <vector>

#include "common/result.h"
#include "manifest/application_context.h"
#include "shell/sidecar_process.h"
#include "shell/types.h"

// Only the shell's own source runs the pool: its sources and the host's need not parse Asio.
namespace boost::asio {
class thread_pool;
}

namespace kestrune::shell {

class WindowShell;
struct PageAccess;

// How long a sidecar has to end on SIGTERM when the application ends, before SIGKILL.
inline constexpr std::chrono::milliseconds sidecar_end_grace{2000};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct OpenDialogOptions {
  std::string title;
  bool directory = false;
  bool multiple = false;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
};

// The chosen paths; none when the user cancelled.
using OpenDialogAnswer = std::function<void(Result<std::vector<std::string>>)>;

struct MessageDialogOptions {
  enum class Kind { info, warning, error };
  enum class Buttons { ok, ok_cancel, yes_no };
  std::string title;
  std::string message;
  Kind kind = Kind::info;
  Buttons buttons = Buttons::ok;
};

// True when the user chose OK or Yes.
using MessageDialogAnswer = std::function<void(Result<bool>)>;

// The event the shell raises for links of the application's URL scheme that reach it (as a
// navigation or on the command line of a start); its payload is a JSON list of the URL texts.
inline constexpr std::string_view deep_link_event = "deep-link://new-url";

struct WebSocketMessage {
  enum class Kind { text, binary, ping, pong, close };
  Kind kind = Kind::text;
  std::string data;  // the text, the bytes, or the close reason
};

// Called for every message that arrives on a connection, on whichever thread receives it.
using WebSocketListener = std::function<void(std::uint64_t connection, const WebSocketMessage&)>;
using WebSocketConnected = std::function<void(Result<std::uint64_t>)>;

// The options of a window that the configuration record describes.
WindowOptions window_options_from(const manifest::WindowSettings& settings);

// True when the command is the host's: it has then answered, or will, and may have taken the call's
// contents along. False leaves the call unanswered and untouched.
using InvokeHandler = std::function<bool(WindowShell&, Invocation&, Responder)>;
using MenuBuilder = std::function<Result<Menu>(WindowShell&)>;
using MenuEventHandler = std::function<void(WindowShell&, const std::string& menu_id)>;
using PageLoadHandler = std::function<void(WindowShell&, const PageLoad&)>;
using SetupHook = std::function<Result<void>(WindowShell&)>;
using WindowEventHandler = std::function<void(WindowShell&, const WindowEvent&, CloseRequest&)>;
using SecondInstanceHandler =
    std::function<void(WindowShell&, const std::vector<std::string>& args, const std::string& cwd)>;
using EventListener = std::function<void(WindowShell&, const std::string& payload)>;
using TrayMenuEventHandler = std::function<void(WindowShell&, const std::string& menu_id)>;

// What start-up hands the shell before the event loop runs. The order of the calls is kept, since
// the shell wires facilities and handlers up in that order.
class Registrations {
 public:
  enum class Kind { invoke_handler, facility, menu, page_load_handler, setup_hook, window_event_handler };

  Registrations& invoke_handler(InvokeHandler handler);
  Registrations& facility(Facility facility);
  Registrations& single_instance(SecondInstanceHandler handler);
  Registrations& menu(MenuBuilder builder, MenuEventHandler handler);
  Registrations& page_load_handler(PageLoadHandler handler);
  Registrations& setup_hook(SetupHook hook);
  Registrations& window_event_handler(WindowEventHandler handler);

  const std::vector<Kind>& order() const { return order_; }
  const std::vector<Facility>& facilities() const { return facilities_; }

  InvokeHandler invoke;
  SecondInstanceHandler second_instance;
  MenuBuilder menu_builder;
  MenuEventHandler menu_event;
  PageLoadHandler page_load;
  SetupHook setup;
  WindowEventHandler window_event;

 private:
  std::vector<Kind> order_;
  std::vector<Facility> facilities_;
};

class WindowShell {
 public:
  WindowShell();
  virtual ~WindowShell();
  WindowShell(const WindowShell&) = delete;
  WindowShell& operator=(const WindowShell&) = delete;

  // Builds the application, creates the configured windows, runs the set-up hook and then the event
  // loop until exit_app. Gives the exit code, or the reason the application could not be built.
  virtual Result<int> run_app(Registrations registrations, manifest::ApplicationContext context) = 0;
  virtual void exit_app(int code) = 0;

  // Runs work on the shell's main thread (at once when already on it).
  virtual void run_on_main_thread(std::function<void()> work) = 0;

  // Windows.
  virtual std::optional<Window> get_window(const std::string& label) = 0;
  virtual Result<Window> open_window(const WindowOptions& options) = 0;
  virtual Result<void> show_window(const Window& window) = 0;
  virtual Result<void> hide_window(const Window& window) = 0;
  virtual Result<void> focus_window(const Window& window) = 0;
  // Asks the window to close; the window-event handler may refuse.
  virtual Result<void> close_window(const Window& window) = 0;
  // Removes the window for good, without a close request.
  virtual Result<void> destroy_window(const Window& window) = 0;
  // Never awaited: the script runs in the page on the shell's schedule.
  virtual Result<void> eval_script(const Window& window, const std::string& script) = 0;
  virtual Result<void> navigate_webview(const Window& window, const std::string& url) = 0;
  void refuse_close(CloseRequest& request) { request.refuse(); }

  // The sidecar's origin ("http://127.0.0.1:<port>"), once it is known: besides the shell's own
  // pages, the only origin that the application's own windows may show.
  void set_sidecar_origin(std::string origin);
  std::string sidecar_origin() const;

  // Events the shell raises by name (deep links among them).
  void listen_event(const std::string& name, EventListener listener);

  // Tray.
  virtual Result<void> create_tray(const TrayOptions& options, TrayMenuEventHandler on_menu_event) = 0;
  virtual bool get_tray(const std::string& id) = 0;
  virtual Result<void> tray_set_icon(const std::string& id, const RgbaImage& icon) = 0;
  virtual Result<void> tray_set_tooltip(const std::string& id, const std::string& tooltip) = 0;
  virtual Result<void> tray_set_visible(const std::string& id, bool visible) = 0;

  // The system.
  virtual Result<void> open_with_system(const std::string& url_or_path) = 0;
  virtual Result<std::filesystem::path> get_resource_dir() = 0;

  // What the page's facility commands do, once the capability table has let them through. A backend
  // that cannot do one keeps the default, which answers with a text that says so.
  virtual Result<void> start_dragging(const Window& window);
  virtual Result<void> set_fullscreen(const Window& window, bool fullscreen);
  virtual Result<bool> is_fullscreen(const Window& window);
  // The window's outer frame in physical pixels, and the factor from logical to physical pixels.
  virtual Result<PhysicalPosition> window_outer_position(const Window& window);
  virtual Result<PhysicalSize> window_outer_size(const Window& window);
  virtual Result<double> window_scale_factor(const Window& window);
  virtual void show_open_dialog(const Window& parent, const OpenDialogOptions& options,
                                OpenDialogAnswer answer);
  virtual void show_message_dialog(const Window& parent, const MessageDialogOptions& options,
                                   MessageDialogAnswer answer);
  // Starts the program afresh with its own command line; on success it does not return.
  virtual Result<void> restart_app();
  // A backend ends its connections before it is destroyed; the listener may call eval_script.
  virtual void websocket_connect(const std::string& url, WebSocketListener on_message,
                                 WebSocketConnected on_connected);
  virtual Result<void> websocket_send(std::uint64_t connection, const WebSocketMessage& message);
  // Closes a connection; nothing more reaches its listener.
  virtual void websocket_close(std::uint64_t connection);

  // The sidecar: the executable of that name in the folder of the program's own executable.
  virtual Result<SidecarCommand> sidecar_command(std::string_view name);
  virtual Result<StartedSidecar> spawn_sidecar(const SidecarCommand& command);
  SidecarEvent next_sidecar_event(SidecarEventReceiver& receiver) { return receiver.next(); }

  // Waits on the calling thread until the time is up or the token is set. A backend whose set-up
  // hook waits on its event loop's thread keeps its own work going meanwhile (loading the windows'
  // pages), while everything meant for the host's handlers is held until the hook has returned.
  virtual void wait_for(std::chrono::milliseconds duration, std::stop_token stop);

  // Detached work on the asynchronous runtime's thread pool.
  void spawn_task(std::function<void()> task);
  // Work that lasts as long as the application, on a thread of its own so that it never holds a
  // worker of the pool. Its stop token is set when the application ends; the shell then joins it.
  void spawn_thread(std::function<void(std::stop_token)> work);
  // Set when the application ends, before its sidecars are ended.
  std::stop_token application_ending() const { return ending_.get_token(); }

  // Process-wide values by type, registered once and read by handlers and commands.
  template <typename T>
  void manage_state(std::shared_ptr<T> value) {
    std::lock_guard lock(state_mutex_);
    state_[std::type_index(typeid(T))] = std::move(value);
  }
  template <typename T>
  std::shared_ptr<T> get_state() {
    std::lock_guard lock(state_mutex_);
    const auto found = state_.find(std::type_index(typeid(T)));
    if (found == state_.end()) return nullptr;
    return std::static_pointer_cast<T>(found->second);
  }

 protected:
  // Called by run_app before any page loads: from then on facility calls are checked against the
  // context's capability table. Until then every facility call is refused.
  void adopt_page_access(const manifest::ApplicationContext& context);
  // The page API scripts, when the configuration turns the page API on: every page of every window
  // gets them at document start, after the bridge.
  std::vector<std::string> injected_page_scripts() const;

  // Routes a page's call: host commands go to the invoke handler; facility commands
  // ("<facility>:<command>") are checked against the capability table by window label and page
  // origin, then carried out by the shell.
  // The invocation may be left emptied.
  void dispatch_page_call(const Registrations& registrations, Invocation& invocation, Responder respond);
  // Delivers a named event to its listeners on the calling thread.
  void emit_event(const std::string& name, const std::string& payload);
  // The window shows another document from now on: the connections its page opened are closed, and
  // its next page has none of them.
  void page_replaced(const std::string& window_label);

  // Once the event loop has ended, on every way out: long-lived work is asked to stop, every sidecar
  // is ended (SIGTERM, then SIGKILL after the grace) and reaped, and the long-lived threads are joined.
  void end_application_work();
  // Ends the application's work, then stops and joins the task pool. The first thing a backend's
  // destructor does, so no task ever calls into a half-destroyed shell.
  void stop_runtime();

 private:
  std::shared_ptr<const PageAccess> page_access() const;
  void run_facility_command(const Registrations& registrations, const PageAccess& access,
                            const Invocation& invocation, Responder respond);

  // A page's WebSocket connections are its own: the window and which of its documents opened them.
  struct PageOfWindow {
    std::string window_label;
    std::uint64_t document = 0;
  };
  PageOfWindow current_page(const std::string& window_label);
  void adopt_connection(std::uint64_t connection, const PageOfWindow& page);
  bool page_owns(std::uint64_t connection, const PageOfWindow& page);

  std::mutex pages_mutex_;
  std::map<std::string, std::uint64_t> documents_;
  std::map<std::uint64_t, PageOfWindow> connection_pages_;
  mutable std::mutex sidecar_origin_mutex_;
  std::string sidecar_origin_;
  mutable std::mutex page_access_mutex_;
  std::shared_ptr<const PageAccess> page_access_;
  std::mutex state_mutex_;
  std::map<std::type_index, std::shared_ptr<void>> state_;
  std::mutex listeners_mutex_;
  std::multimap<std::string, EventListener> listeners_;
  std::unique_ptr<boost::asio::thread_pool> runtime_;
  std::stop_source ending_;
  SidecarProcesses sidecars_;
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace kestrune::shell
