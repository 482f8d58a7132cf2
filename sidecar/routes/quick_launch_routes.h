// Quick Launch: ready-made requests fitted to a project, and a goal made and started from one line
// of text with one chosen agent.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> quick_launch_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
