// The preview of a finished goal: its project folder served on a loopback port of its own.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> preview_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
