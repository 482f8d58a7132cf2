// The change a task's run made: its files, each file's hunks, and the files themselves, which a
// reviewer may edit and commit in the run's worktree.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> task_diff_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
