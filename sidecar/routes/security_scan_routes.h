// /api/security: the active project's findings from its scans, the gate they add up to, the scan
// history, and the user's acknowledgements of findings.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> security_scan_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
