// What the page reports: usage events (POST /api/telemetry/track) and rendering failures
// (POST /api/log-debug). Both are kept, capped, and answered without a body.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> report_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
