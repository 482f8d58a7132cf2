// Agent sessions: the system's own task and mission runs, searched and sorted, with their
// transcripts; the agent CLIs' sessions found on this machine; and importing one of those as a task
// that goes on with it.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> session_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
