// The signed-in account: the sign-in hand-over, its status, sign-out and the GitHub token.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> account_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
