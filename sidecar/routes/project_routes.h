// Projects (create, list, get) and what is known of a project: its security summary.
#pragma once

#include <vector>

#include "sidecar/http/request_body.h"
#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

std::vector<Route> project_routes(const RouteContext& context);

// The project the query value projectId names, or the refusal to answer.
Result<Checked<Project>> queried_project(ProjectRepository& projects, const ApiRequest& request);

}  // namespace kestrune::sidecar
