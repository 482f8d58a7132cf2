// Specs: listed by goal, read, approved, rejected, revised and exported as Markdown files.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> spec_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
