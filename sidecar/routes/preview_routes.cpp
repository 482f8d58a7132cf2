/*
 * Starts a preview server for a goal's project folder and answers with its port and key. The goal
 * leads to its project, and the project's record supplies the folder. The folder in the request
 * serves only as a cross-check.
 */
#include "sidecar/routes/preview_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/http/request_body.h"
#include "sidecar/preview/preview_servers.h"
#include "sidecar/store/goal_repository.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

namespace {

struct PreviewStores {
  GoalRepository goals;
  ProjectRepository projects;
  PreviewServers& servers;
};

Result<ApiResponse> start_preview(PreviewStores& stores, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto goal_id = id_field(*body, {"goalId", "goal_id"});
  if (!goal_id) return goal_id.error();
  if (!*goal_id) return bad_request("goalId is required.");
  // Compared below with the project's directory as written, without resolving either, so another
  // spelling of the same folder is refused.
  auto project_dir = text_field(*body, {"projectDir", "project_dir"}, 4096);
  if (!project_dir) return project_dir.error();
  if (!*project_dir) return bad_request("projectDir is required.");

  auto goal = stores.goals.find(**goal_id);
  if (!goal) return failure(goal.error());
  if (!*goal) return not_found("Goal");
  // A goal can exist without a project. This case and a removed project share the code NO_PROJECT,
  // so a client can treat them alike.
  if (!(*goal)->project_id) return bad_request("This goal has no project to preview.", "NO_PROJECT");
  auto project = stores.projects.find(*(*goal)->project_id);
  if (!project) return failure(project.error());
  if (!*project) return bad_request("This goal's project no longer exists.", "NO_PROJECT");
  // The folder served is always the goal's own project folder; the page only names it.
  if (**project_dir != (*project)->directory)
    return bad_request("projectDir is not the folder of this goal's project.", "WRONG_PROJECT_DIR");

  auto address = stores.servers.start((*goal)->id, (*project)->directory);
  if (!address) return ApiResponse::error(500, "PREVIEW_FAILED", address.error());
  return ApiResponse::json({{"port", address->port}, {"key", address->key}});
}

}  // namespace

std::vector<Route> preview_routes(const RouteContext& context) {
  // PreviewStores has no constructor, so these arguments must follow the order of its members. The
  // preview servers are held by reference and must outlive the routes.
  auto stores = std::make_shared<PreviewStores>(GoalRepository(context.database),
                                                ProjectRepository(context.database), context.previews);
  return {
      {HttpMethod::post, "/api/preview/start",
       [stores](const ApiRequest& request) { return start_preview(*stores, request); }},
  };
}

}  // namespace kestrune::sidecar
