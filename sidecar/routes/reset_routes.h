// POST /api/reset: everything the server keeps on this machine goes, the project folders stay.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> reset_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
