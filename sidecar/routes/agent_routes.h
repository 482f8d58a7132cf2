// The agents the server drives: their runs and usage, pipeline profiles and the agent pool.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> agent_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
