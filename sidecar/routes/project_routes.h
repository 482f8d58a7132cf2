// Projects (create, list, get) and what is known of a project: its security summary and dark-code ratio.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> project_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
