// Names the host and the page share; the front end's own copy of them must say the same.
#pragma once

#include <string_view>

namespace kestrune::shell {

inline constexpr std::string_view host_scheme = "asset";
inline constexpr std::string_view host_page_prefix = "asset://localhost/";
// The origin of the pages the shell serves itself from the asset table: the only `local` pages.
inline constexpr std::string_view host_page_origin = "asset://localhost";
// The event fired into a page of the host scheme that the host keeps, because its sidecar never
// listened; until then the page does not start (the host replaces it once it has loaded).
inline constexpr std::string_view first_page_kept_event = "kestrune:first-page-kept";
inline constexpr std::string_view bridge_global = "__KESTRUNE_BRIDGE__";
// The page API object that the shell's page scripts install.
inline constexpr std::string_view page_api_global = "__KESTRUNE__";
inline constexpr std::string_view drag_region_attribute = "data-kestrune-drag-region";

// Facility commands are "<facility>:<command>"; a name without the separator is a host command.
inline constexpr char facility_separator = ':';

// The facility commands the shell carries out; the capability table decides who may call them.
namespace facility_command {
inline constexpr std::string_view app_name = "app:name";
inline constexpr std::string_view app_version = "app:version";
inline constexpr std::string_view app_identifier = "app:identifier";
inline constexpr std::string_view window_start_dragging = "window:start_dragging";
inline constexpr std::string_view window_set_fullscreen = "window:set_fullscreen";
inline constexpr std::string_view window_is_fullscreen = "window:is_fullscreen";
inline constexpr std::string_view webview_create_window = "webview:create_window";
inline constexpr std::string_view opener_open = "opener:open";
inline constexpr std::string_view dialog_open = "dialog:open";
inline constexpr std::string_view dialog_message = "dialog:message";
inline constexpr std::string_view process_exit = "process:exit";
inline constexpr std::string_view process_restart = "process:restart";
inline constexpr std::string_view websocket_connect = "websocket:connect";
inline constexpr std::string_view websocket_send = "websocket:send";
}  // namespace facility_command

}  // namespace kestrune::shell
