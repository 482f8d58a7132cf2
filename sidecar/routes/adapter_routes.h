// The local agent CLIs: their health (versions when asked), the custom paths the user gives
// them, and what WSL holds of them.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> adapter_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
