// Research papers: the library, import, analysis by the design stage's agent, a plan of their key
// contributions, goals started from the plan's steps, and archiving.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> paper_routes(const RouteContext& context);

// The first JSON array in an agent's output, as compact JSON text; null when there is none.
std::optional<std::string> first_json_array(std::string_view output);

}  // namespace kestrune::sidecar
