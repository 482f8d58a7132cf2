// Every area's route table, as the server registers them.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<std::vector<Route>> all_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
