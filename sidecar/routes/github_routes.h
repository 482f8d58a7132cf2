// The GitHub account behind the stored token: whether it is connected, and its repositories.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> github_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
