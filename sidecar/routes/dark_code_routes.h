// /api/dark-code: a project's share of agent-written lines nobody has reviewed yet, by file, by
// adapter and by day.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> dark_code_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
