// GET /api/observatory/activity: the tool calls agents reported and the audit record's latest
// entries, with their totals and the two switches that let agents act on their own.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> observatory_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
