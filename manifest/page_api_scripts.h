// The window shell's page scripts: the first installs the page API object (window.__KESTRUNE__) with
// its core (application information, page events, the calling window, new windows); each of the
// others adds one facility's part to it. Every call goes through the host bridge as
// "<facility>:<command>", which the capability table checks.
#pragma once

#include <string_view>
#include <vector>

namespace kestrune::manifest {

// Seven scripts, in order: core, deep links, dialogs, process control, opening with the system, the
// updater, the WebSocket client.
std::vector<std::string_view> page_api_scripts();

}  // namespace kestrune::manifest
