// The plans with their steps: the list and one plan, a step's status, a step promoted to a goal,
// and a plan approved to run its steps' goals in turn.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> plan_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
