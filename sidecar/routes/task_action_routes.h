// What a person does with a task: approve, reject, stop and archive it, and review it (the
// analysis of its run with the checklist drawn from its design document).
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> task_action_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
