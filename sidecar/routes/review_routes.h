// Team review assignments of the signed-in user's organisations: listed, claimed, and the
// artifacts of the organisation task behind one.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> review_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
