// Where agents work: isolated workspaces and remote hosts.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> workspace_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
