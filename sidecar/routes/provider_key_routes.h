// The signed-in user's own provider keys: listed by provider, stored sealed, removed.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> provider_key_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
