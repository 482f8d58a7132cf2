// GET /api/plans and /api/plans/{planId}: the plans with their steps.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> plan_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
