// Remote hosts over SSH: adding with a scanned host key, trust, probe, connections, removal, the
// user's SSH configuration and the repositories on a host.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> remote_host_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
