// The page's side of the bridge (a script run at document start) and the messages it posts.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "common/result.h"

namespace kestrune::shell::gtk {

// The script-message handler through which the bridge posts its calls.
inline constexpr std::string_view bridge_message_handler = "kestruneBridge";

// A fresh random text that a window's bridge sends with every call. Frames other than the top one
// never get the bridge script, so a message without it did not come through the bridge.
std::string make_bridge_token();

// Defines the bridge global with invoke(command, args) -> Promise. A rejection carries the error
// text itself.
std::string bridge_script(std::string_view token);

struct BridgeCall {
  std::string command;
  nlohmann::json args = nlohmann::json::object();
};

// Reads a posted message (as JSON text); refuses one without the window's token or without a command.
Result<BridgeCall> parse_bridge_message(std::string_view message_json, std::string_view token);

}  // namespace kestrune::shell::gtk
