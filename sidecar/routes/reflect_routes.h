// Memory consolidation ("Reflect"): a new report from the runs finished since the last one, and
// the reports so far. It runs on this machine alone; no model is asked.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> reflect_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
