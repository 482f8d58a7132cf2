#include "sidecar/routes/all_routes.h"

#include "sidecar/routes/health_routes.h"

namespace kestrune::sidecar {

// A new area adds its `<area>_routes(context)` here.
std::vector<std::vector<Route>> all_routes(const RouteContext& context) {
  std::vector<std::vector<Route>> tables;
  tables.push_back(health_routes(context));
  return tables;
}

}  // namespace kestrune::sidecar
