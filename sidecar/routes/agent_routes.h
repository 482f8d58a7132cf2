// The agents the server drives: adapter health, paths and usage, pipeline profiles, the agent
// pool and registered custom agents.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> agent_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
