// Registered custom agents: the list, saving, switching on and off, removing and testing them.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> custom_agent_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
