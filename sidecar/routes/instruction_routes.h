// A project's agent instructions: its context files, the unified instructions merged into them,
// and the industry templates a project may choose.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> instruction_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
