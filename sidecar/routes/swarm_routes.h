// Swarms of agents on a goal: deploy, read, list and abort.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> swarm_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
