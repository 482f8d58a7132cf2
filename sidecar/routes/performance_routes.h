// /api/performance: the adapters' figures, the corrections agents are given, and output ratings.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> performance_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
