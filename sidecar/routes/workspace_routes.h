// The isolated workspaces agents work in, and the sandbox engines this machine has.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> workspace_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
