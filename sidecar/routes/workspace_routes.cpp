#include "sidecar/routes/workspace_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/routes/adapter_detection.h"
#include "sidecar/routes/request_body.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/workspace_repository.h"

namespace kestrune::sidecar {

namespace http = boost::beast::http;

namespace {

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
  auto workspaces = std::make_shared<WorkspaceRepository>(context.database);
  return {
      {http::verb::get, "/api/sandboxes",
       [workspaces](const ApiRequest&) -> Result<ApiResponse> {
         auto sandboxes = workspaces->sandboxes();
         if (!sandboxes) return failure(sandboxes.error());
         nlohmann::json data = nlohmann::json::array();
         for (const SandboxWorkspace& sandbox : *sandboxes) data.push_back(sandbox_json(sandbox));
         return ApiResponse::json({{"data", data}});
       }},
      {http::verb::post, "/api/sandboxes/:sandboxId/discard",
       [workspaces](const ApiRequest& request) -> Result<ApiResponse> {
         const std::string& id = request.path_parameters.at("sandboxId");
         if (!is_plain_id(id)) return not_found("Sandbox");
         auto sandbox = workspaces->find_sandbox(id);
         if (!sandbox) return failure(sandbox.error());
         if (!*sandbox) return not_found("Sandbox");
         // An applied workspace's changes are the project's now; there is nothing left to discard.
         if ((*sandbox)->status == "applied")
           return ApiResponse::error(409, "SANDBOX_APPLIED",
                                     "This workspace was applied and cannot be discarded.");
         if (auto discarded = workspaces->set_sandbox_status(id, "discarded"); !discarded)
           return failure(discarded.error());
         return ApiResponse::json({{"ok", true}});
       }},
      {http::verb::get, "/api/sandbox/check",
       [](const ApiRequest&) -> Result<ApiResponse> {
         // Installed is all this answers: finding the program, not starting it.
         std::string path = search_path();
         bool qemu =
             find_executable("qemu-system-x86_64", path) || find_executable("qemu-system-aarch64", path);
         return ApiResponse::json({{"docker", find_executable("docker", path).has_value()}, {"qemu", qemu}});
       }},
  };
}

}  // namespace kestrune::sidecar
