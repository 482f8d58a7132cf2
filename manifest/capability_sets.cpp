/*
 * Supplies the two inputs of the capability table, the catalogue of shell commands and the
 * application's grant sets, and compiles them together. Each permission text in a grant set has to
 * resolve against the catalogue, so a command renamed or removed in one must be changed in the
 * other, or building the table fails. The catalogue is constant, while the grant sets depend on
 * the sidecar's port and are made anew on each call.
 */
#include "manifest/capability_sets.h"

#include <string>

#include "kestrune/build_settings.h"
#include "shell/page_contract.h"

namespace kestrune::manifest {

const std::vector<FacilityPermissions>& shell_permission_catalogue() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid. In each row the second list is left out of "<facility>:default"; its commands have to
  // be named one by one with "allow-".
  static const std::vector<FacilityPermissions> catalogue = {
      {"app",
       {"name", "version", "identifier", "bundle_type", "shell_version", "register_listener",
        "remove_listener"},
       {}},
      {"event", {"listen", "unlisten", "emit", "emit_to"}, {}},
      // Reading, and the title bar's own maximise toggle; changing a window is granted command by command.
      {"window",
       {"get_all_windows",
        "scale_factor",
        "inner_position",
        "outer_position",
        "inner_size",
        "outer_size",
        "is_fullscreen",
        "is_minimized",
        "is_maximized",
        "is_focused",
        "is_decorated",
        "is_resizable",
        "is_maximizable",
        "is_minimizable",
        "is_closable",
        "is_visible",
        "is_enabled",
        "is_always_on_top",
        "title",
        "current_monitor",
        "primary_monitor",
        "monitor_from_point",
        "available_monitors",
        "cursor_position",
        "theme",
        "internal_toggle_maximize"},
       {"start_dragging", "start_resize_dragging", "set_fullscreen"}},
      {"webview",
       {"get_all_webviews", "webview_position", "webview_size", "internal_toggle_devtools"},
       {"create_window"}},
      {"path",
       {"resolve_directory", "resolve", "normalize", "join", "dirname", "extname", "basename", "is_absolute"},
       {}},
      {"image", {"new", "from_bytes", "from_path", "rgba", "size"}, {}},
      {"menu",
       {"new",
        "create_default",
        "append",
        "prepend",
        "insert",
        "remove",
        "remove_at",
        "items",
        "get",
        "popup",
        "set_as_app_menu",
        "set_as_window_menu",
        "set_as_help_menu",
        "set_as_windows_menu",
        "text",
        "set_text",
        "is_enabled",
        "set_enabled",
        "is_checked",
        "set_checked",
        "set_accelerator",
        "set_icon"},
       {}},
      {"tray",
       {"new", "get_by_id", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
       {}},
      {"resources", {"close"}, {}},
      {"deep_link", {"get_current"}, {}},
      {"dialog", {"message", "open", "save"}, {}},
      {"opener", {"open"}, {}},
      // Ending or restarting the application is never part of a default.
      {"process", {}, {"exit", "restart"}},
      {"updater", {}, {"check", "download", "install", "download_and_install"}},
      {"websocket", {"connect", "send"}, {}},
  };
  return catalogue;
}

// The sets add up. A local page in "main" holds both, while "auth" gets only the first. A page
// matching only the host-origin, sign-in or GitHub pattern cannot drag the window or exit the
// application, even in "main". Neither set names an updater permission, so those commands are
// granted to no page.
std::vector<GrantSet> application_grant_sets(std::uint16_t sidecar_port) {
  const std::string port = std::to_string(sidecar_port);
  const std::string loopback_ip = "http://127.0.0.1:" + port;
  const std::string loopback_name = "http://localhost:" + port;
  // Some commands of the second set, such as window:is_fullscreen, are also in the defaults of the
  // first; a page covered by both simply matches two grants.
  return {
      {"base-access",
       {"main", "auth", "learning"},
       {std::string(local_page_context), loopback_ip, loopback_name,
        std::string(shell::host_page_origin) + "/*", std::string(build_settings::signin_origin) + "/*",
        "https://github.com/*"},
       {"app:default", "event:default", "window:default", "webview:default", "path:default", "image:default",
        "menu:default", "tray:default", "resources:default", "deep_link:default", "dialog:default",
        "opener:default", "websocket:default"}},
      {"window-control",
       {"main", "learning"},
       {std::string(local_page_context), loopback_ip, loopback_name},
       {"window:allow-start_dragging", "window:allow-start_resize_dragging", "window:allow-set_fullscreen",
        "window:allow-is_fullscreen", "webview:allow-create_window", "opener:allow-open",
        "process:allow-exit", "process:allow-restart", "websocket:allow-connect", "websocket:allow-send"}},
  };
}

Result<CapabilityTable> build_capability_table(std::uint16_t sidecar_port) {
  // The grant sets are a temporary that ends with this statement; the table keeps its own copies
  // of the labels and command keys.
  return compile_capability_table(shell_permission_catalogue(), application_grant_sets(sidecar_port));
}

}  // namespace kestrune::manifest
