// GET and PATCH /api/config: the ServerConfig settings record, kept in the database.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> config_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
