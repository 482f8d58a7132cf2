// GET and PATCH /api/config: the ServerConfig settings record, kept in the database.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "common/result.h"
#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"
#include "sidecar/store/settings_repository.h"

namespace kestrune::sidecar {

// The configuration now in force, as GET /api/config answers it: every readable setting, with its
// default while it was never written.
Result<nlohmann::json> current_config(SettingsRepository& settings);

std::vector<Route> config_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
