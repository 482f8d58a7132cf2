// What happened across the system, searched in one list: the audit record's entries and the
// lines of the agents' transcripts, newest first.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> activity_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
