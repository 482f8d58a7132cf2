// Missions: launched, listed by status, read, and stopped.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"
#include "sidecar/store/mission_repository.h"

namespace kestrune::sidecar {

// The record as stored, snake_case: the answer of GET /api/missions/{id}.
nlohmann::json mission_json(const Mission& mission);

std::vector<Route> mission_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
