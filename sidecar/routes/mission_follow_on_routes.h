// What the mission bar asks beyond a mission's run: the classification of a request being
// written, the model catalogue, and a finished mission saved as a file, drawn up as a plan or
// promoted to a goal.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

// The catalogue's file in the data folder; without it the catalogue is empty.
inline constexpr const char* model_catalog_file = "model-catalog.json";

std::vector<Route> mission_follow_on_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
