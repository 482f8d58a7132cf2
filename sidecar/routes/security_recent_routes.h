// /api/security/recent: the security checks of the tasks checked last, as the command center lists them.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> security_recent_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
