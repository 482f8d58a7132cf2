// The window shell on the Linux desktop: GTK 3 windows around WebKitGTK web views, the asset
// scheme, the page bridge, menus, the tray (Ayatana AppIndicator), single instance and deep links
// through GApplication. The GTK main thread is the thread that calls run_app.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "shell/gtk/asset_source.h"
#include "shell/window_shell.h"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _AppIndicator AppIndicator;

namespace kestrune::shell {

class GtkShell final : public WindowShell {
 public:
  // `assets` serves the pages of the asset scheme. `command_line` is the program's own (argv):
  // a second start of the program hands it to the first.
  GtkShell(AssetSource assets, std::vector<std::string> command_line);
  ~GtkShell() override;

  Result<int> run_app(Registrations registrations, manifest::ApplicationContext context) override;
  void exit_app(int code) override;
  void run_on_main_thread(std::function<void()> work) override;
  void wait_for(std::chrono::milliseconds duration, std::stop_token stop) override;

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

  Result<void> start_dragging(const Window& window) override;
  Result<void> set_fullscreen(const Window& window, bool fullscreen) override;
  Result<bool> is_fullscreen(const Window& window) override;
  Result<PhysicalPosition> window_outer_position(const Window& window) override;
  Result<PhysicalSize> window_outer_size(const Window& window) override;
  Result<double> window_scale_factor(const Window& window) override;
  // Both dialogs are modal to their window and answer once they are closed.
  void show_open_dialog(const Window& parent, const OpenDialogOptions& options,
                        OpenDialogAnswer answer) override;
  void show_message_dialog(const Window& parent, const MessageDialogOptions& options,
                           MessageDialogAnswer answer) override;
  // Ends the application like exit_app(0), then starts the program again from the path it was
  // started from (where an update has put the new version) with the same arguments, deep links
  // excepted, once the single-instance name is free.
  Result<void> restart_app() override;
  // Connections are made and served on the main thread; messages reach the listener there.
  void websocket_connect(const std::string& url, WebSocketListener on_message,
                         WebSocketConnected on_connected) override;
  Result<void> websocket_send(std::uint64_t connection, const WebSocketMessage& message) override;
  void websocket_close(std::uint64_t connection) override;

  // The native objects behind a window or a tray icon, for the facilities built on them; on the
  // main thread only, null when there is none.
  GtkWindow* native_window(const std::string& label);
  WebKitWebView* native_web_view(const std::string& label);
  AppIndicator* native_tray(const std::string& id);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kestrune::shell
