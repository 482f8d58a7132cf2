/*
 * Builds the routes that list the sandboxes, show what changed in one, apply or discard it, and
 * tell which sandbox engines are installed. The list comes straight from the workspace repository,
 * while changes, apply and discard go through one shared GoalSandboxes object. Handlers return
 * early with the mapped error when a step fails, and otherwise turn the result into JSON.
 */
#include "sidecar/routes/workspace_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/agents/adapter_detection.h"
#include "sidecar/http/request_body.h"
#include "sidecar/http/websocket_hub.h"
#include "sidecar/pipeline/goal_sandboxes.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/runs/run_refusal.h"
#include "sidecar/store/workspace_repository.h"

namespace kestrune::sidecar {

namespace {

// The keys are snake_case here but camelCase in the changes route; renaming either alters the JSON
// that callers receive.
nlohmann::json sandbox_json(const SandboxWorkspace& sandbox) {
  return {{"id", sandbox.id},
          {"label", sandbox.label},
          {"status", sandbox.status},
          {"files_changed", sandbox.files_changed},
          {"lines_added", sandbox.lines_added},
          {"lines_removed", sandbox.lines_removed},
          {"created_at", sandbox.created_at}};
}

}  // namespace

std::vector<Route> workspace_routes(const RouteContext& context) {
  // The handlers outlive this call, so they hold these objects by shared_ptr copy; capturing the
  // locals by reference would leave them dangling.
  auto workspaces = std::make_shared<WorkspaceRepository>(context.database);
  auto goal_sandboxes = std::make_shared<GoalSandboxes>(context.database, context.runner, context.events);
  return {
      {HttpMethod::get, "/api/sandboxes",
       [workspaces](const ApiRequest&) -> Result<ApiResponse> {
         auto sandboxes = workspaces->sandboxes();
         if (!sandboxes) return failure(sandboxes.error());
         // Starting from an explicit array makes an empty list answer [] instead of null.
         nlohmann::json data = nlohmann::json::array();
         for (const SandboxWorkspace& sandbox : *sandboxes) data.push_back(sandbox_json(sandbox));
         return ApiResponse::json({{"data", data}});
       }},
      {HttpMethod::get, "/api/sandboxes/:sandboxId/changes",
       [goal_sandboxes](const ApiRequest& request) -> Result<ApiResponse> {
         // at() throws on an unknown key, so this name must match the one after the colon in the
         // route's path.
         auto changes = goal_sandboxes->changes(request.path_parameters.at("sandboxId"));
         if (!changes) return refused(changes.error());
         nlohmann::json files = nlohmann::json::array();
         for (const ChangedFile& file : *changes)
           files.push_back({{"path", file.path},
                            {"changeType", file.change_type},
                            {"linesAdded", file.lines_added},
                            {"linesRemoved", file.lines_removed}});
         return ApiResponse::json({{"files", files}});
       }},
      {HttpMethod::post, "/api/sandboxes/:sandboxId/apply",
       [goal_sandboxes](const ApiRequest& request) -> Result<ApiResponse> {
         auto body = json_object_body(request, true);
         if (!body) return body.error();
         // Only the check matters here: a strategy that is refused ends the request before
         // anything is applied, and apply() itself gets just the id.
         auto strategy = choice_field(*body, {"strategy"}, {"merge"});
         if (!strategy) return strategy.error();
         if (auto applied = goal_sandboxes->apply(request.path_parameters.at("sandboxId")); !applied)
           return refused(applied.error());
         return ApiResponse::json({{"ok", true}});
       }},
      {HttpMethod::post, "/api/sandboxes/:sandboxId/discard",
       [goal_sandboxes](const ApiRequest& request) -> Result<ApiResponse> {
         if (auto discarded = goal_sandboxes->discard(request.path_parameters.at("sandboxId")); !discarded)
           return refused(discarded.error());
         return ApiResponse::json({{"ok", true}});
       }},
      {HttpMethod::get, "/api/sandbox/check",
       [](const ApiRequest&) -> Result<ApiResponse> {
         // Installed is all this answers: finding the program, not starting it.
         std::string path = search_path();
         // Either emulator is enough: with only the aarch64 one installed, the first search finds
         // nothing, the second succeeds, and qemu is true.
         bool qemu =
             find_executable("qemu-system-x86_64", path) || find_executable("qemu-system-aarch64", path);
         // has_value() reduces the search result to a boolean, so the program's location stays out
         // of the answer.
         return ApiResponse::json({{"docker", find_executable("docker", path).has_value()}, {"qemu", qemu}});
       }},
  };
}

}  // namespace kestrune::sidecar
