// /api/edr and /api/consequences: what runtime protection saw and did in a project, the agents'
// trust there with its reset, and the project's own consequence rules in its folder.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> consequence_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
