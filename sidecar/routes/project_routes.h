// Projects (create, list, get) and a project's security summary.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> project_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
