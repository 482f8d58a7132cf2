// Tasks: create, list, get, and changes of their status.
#pragma once

#include <nlohmann/json.hpp>
#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"
#include "sidecar/store/task_repository.h"

namespace kestrune::sidecar {

std::vector<Route> task_routes(const RouteContext& context);

// The task as stored, snake_case.
nlohmann::json task_json(const Task& task);
// The events of a change of a task's status: its run's end or start, the change, a review request.
void announce_task_change(WebSocketHub& events, const TaskStatusChange& change);

}  // namespace kestrune::sidecar
