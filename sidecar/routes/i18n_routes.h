// PATCH /api/i18n/language: the interface language the page switched to, kept with the settings.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

std::vector<Route> i18n_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
