// An in-process window shell for tests: it keeps windows, page scripts, menu and tray as records, and
// lets a test act as the user (menu choices, closes, page loads) or as a page invoking commands.
#pragma once

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "shell/window_shell.h"

namespace kestrune::shell {

struct HeadlessWindowRecord {
  WindowOptions options;
  std::string url;
  bool visible = false;
  bool focused = false;
  bool fullscreen = false;
  int drags_started = 0;
  // The outer frame the system would report, in physical pixels; none when it cannot be read.
  std::optional<PhysicalPosition> outer_position;
  std::optional<PhysicalSize> outer_size;
  double scale_factor = 1.0;
  std::vector<std::string> scripts;           // every script run in the window's pages, in order
  std::vector<std::string> page_api_scripts;  // what the shell injects at document start
};

struct HeadlessWebSocketRecord {
  std::string url;
  std::vector<WebSocketMessage> sent;
};

struct HeadlessTrayRecord {
  TrayOptions options;
  bool visible = true;
};

struct HeadlessShellOptions {
  // Where sidecar_command looks for the executable; the program's own folder when absent.
  std::optional<std::filesystem::path> sidecar_folder;
  std::optional<std::filesystem::path> resource_dir;
};

class HeadlessShell final : public WindowShell {
 public:
  explicit HeadlessShell(HeadlessShellOptions options = {});
  ~HeadlessShell() override;

  Result<int> run_app(Registrations registrations, manifest::ApplicationContext context) override;
  void exit_app(int code) override;
  void run_on_main_thread(std::function<void()> work) override;

  std::optional<Window> get_window(const std::string& label) override;
  Result<Window> open_window(const WindowOptions& options) override;
  Result<void> show_window(const Window& window) override;
  Result<void> hide_window(const Window& window) override;
  Result<void> focus_window(const Window& window) override;
  Result<void> close_window(const Window& window) override;
  Result<void> destroy_window(const Window& window) override;
  Result<void> eval_script(const Window& window, const std::string& script) override;
  Result<void> navigate_webview(const Window& window, const std::string& url) override;

  Result<void> create_tray(const TrayOptions& options, TrayMenuEventHandler on_menu_event) override;
  bool get_tray(const std::string& id) override;
  Result<void> tray_set_icon(const std::string& id, const RgbaImage& icon) override;
  Result<void> tray_set_tooltip(const std::string& id, const std::string& tooltip) override;
  Result<void> tray_set_visible(const std::string& id, bool visible) override;

  Result<void> open_with_system(const std::string& url_or_path) override;
  Result<std::filesystem::path> get_resource_dir() override;
  Result<SidecarCommand> sidecar_command(std::string_view name) override;

  Result<void> start_dragging(const Window& window) override;
  Result<void> set_fullscreen(const Window& window, bool fullscreen) override;
  Result<bool> is_fullscreen(const Window& window) override;
  Result<PhysicalPosition> window_outer_position(const Window& window) override;
  Result<PhysicalSize> window_outer_size(const Window& window) override;
  Result<double> window_scale_factor(const Window& window) override;
  void show_open_dialog(const Window& parent, const OpenDialogOptions& options,
                        OpenDialogAnswer answer) override;
  void show_message_dialog(const Window& parent, const MessageDialogOptions& options,
                           MessageDialogAnswer answer) override;
  Result<void> restart_app() override;
  void websocket_connect(const std::string& url, WebSocketListener on_message,
                         WebSocketConnected on_connected) override;
  Result<void> websocket_send(std::uint64_t connection, const WebSocketMessage& message) override;
  void websocket_close(std::uint64_t connection) override;

  // --- For tests ---

  // Runs run_app on a thread of its own and returns once the set-up hook has returned (or the
  // application could not be built).
  Result<void> start(Registrations registrations, manifest::ApplicationContext context);
  // The exit code once the loop has ended through exit_app.
  std::optional<int> wait_for_exit(std::chrono::milliseconds timeout);

  // Calls a command as a page of the given window and origin would.
  std::future<Result<CommandValue>> invoke_as_page(const std::string& window_label, const std::string& origin,
                                                   const std::string& command, nlohmann::json args);
  void choose_menu_item(const std::string& id);
  void choose_tray_menu_item(const std::string& tray_id, const std::string& item_id);
  void request_close(const std::string& label);
  void load_page(const std::string& label, const std::string& url);
  void start_second_instance(std::vector<std::string> args, std::string cwd);
  void raise_event(const std::string& name, const std::string& payload);
  // What the system reports of a window's frame from now on (physical pixels).
  void set_window_frame(const std::string& label, std::optional<PhysicalPosition> position,
                        std::optional<PhysicalSize> size, double scale_factor = 1.0);

  std::optional<HeadlessWindowRecord> window_record(const std::string& label);
  std::optional<HeadlessTrayRecord> tray_record(const std::string& id);
  std::optional<Menu> app_menu();
  std::vector<std::string> opened_with_system();
  // Dialogs are answered at once: open dialogs with these paths (none: cancelled), message dialogs
  // with this choice.
  void answer_open_dialogs_with(std::vector<std::string> paths);
  void answer_message_dialogs_with(bool choice);
  std::vector<std::pair<std::string, OpenDialogOptions>> open_dialogs_shown();
  std::vector<std::pair<std::string, MessageDialogOptions>> message_dialogs_shown();
  int restarts_requested();
  std::optional<HeadlessWebSocketRecord> websocket_record(std::uint64_t connection);
  // Hands a message to a connection's listener, as a server's message would arrive.
  void deliver_websocket_message(std::uint64_t connection, const WebSocketMessage& message);
  // Runs everything queued for the main thread so far and waits for it.
  void drain_main_thread();

 private:
  struct TrayEntry {
    HeadlessTrayRecord record;
    TrayMenuEventHandler on_menu_event;
  };

  bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
  void fire_page_load(const std::string& label, const std::string& url);
  std::string resolve_page_url(const std::string& url) const;

  HeadlessShellOptions options_;
  Registrations registrations_;

  std::mutex mutex_;
  std::condition_variable work_ready_;
  std::deque<std::function<void()>> main_thread_work_;
  std::thread::id main_thread_;
  std::optional<int> exit_code_;
  std::condition_variable exited_;

  std::map<std::string, HeadlessWindowRecord> windows_;
  std::map<std::string, TrayEntry> trays_;
  std::optional<Menu> menu_;
  std::vector<std::string> opened_;
  std::vector<std::string> open_dialog_answer_;
  bool message_dialog_answer_ = true;
  std::vector<std::pair<std::string, OpenDialogOptions>> open_dialogs_;
  std::vector<std::pair<std::string, MessageDialogOptions>> message_dialogs_;
  int restarts_ = 0;
  struct WebSocketEntry {
    HeadlessWebSocketRecord record;
    WebSocketListener listener;
  };
  std::map<std::uint64_t, WebSocketEntry> websockets_;
  std::uint64_t next_websocket_ = 1;

  std::thread runner_;
};

}  // namespace kestrune::shell
