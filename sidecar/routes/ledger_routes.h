// GET /api/ledger and its figures (metrics, insights, by-goal, by-stage, cost, efficiency) for the
// period since the `since` time of the query.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> ledger_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
