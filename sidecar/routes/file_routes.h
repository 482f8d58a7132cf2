// A project's files (tree, read, write, rename, delete, search), its design document read back
// from the code, and reading folders and files of the machine within the allowed roots.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> file_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
