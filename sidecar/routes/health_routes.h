// GET /api/health, the ServerHealth record, and GET /api/diagnostics, what a bug report carries
// about the server.
#pragma once

#include <string_view>
#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

// The architecture name the front end expects for a uname machine name ("x86_64" gives "x64").
std::string_view architecture_name(std::string_view machine);

std::vector<Route> health_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
