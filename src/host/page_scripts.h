// The short scripts the host fires into the page: page events, shortcut keys, opening a web page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace kestrune::host {

// window.dispatchEvent(new CustomEvent(name[, { detail: "<view id>" }]))
std::string page_event_script(std::string_view name, std::optional<std::string_view> detail = std::nullopt);

// A keydown of the one-letter key with metaKey set, fired on window.
std::string shortcut_key_script(std::string_view key);

// Asks the host to open the address with the system, or opens it with window.open without the bridge.
std::string web_page_script(std::string_view url);

inline constexpr std::string_view pending_open_mission_key = "kestrune:pending-open-mission";
std::string set_pending_open_mission_script();
std::string open_pending_mission_script();

}  // namespace kestrune::host
