// Missions: launched, listed by status, read, and stopped.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> mission_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
