// GET /api/replay and /api/replay/{replayId}: the replay files the runner keeps of tasks' runs.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> replay_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
