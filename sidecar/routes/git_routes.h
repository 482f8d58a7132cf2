// The git state of a project's folder: status and branches, switching, creating branches and
// making the folder a repository.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> git_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
