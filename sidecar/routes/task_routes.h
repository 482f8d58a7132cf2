// Tasks: create, list, get, and changes of their status.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> task_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
