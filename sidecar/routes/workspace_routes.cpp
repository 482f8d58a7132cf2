#include "sidecar/routes/workspace_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/routes/adapter_detection.h"
#include "sidecar/routes/request_body.h"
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

nlohmann::json remote_host_json(const RemoteHost& host) {
  return {{"id", host.id},
          {"label", host.label},
          {"host", host.host},
          {"port", host.port},
          {"user", host.user},
          {"identity_file", nullable(host.identity_file)},
          {"status", host.status},
          {"host_key_verified", host.host_key_verified},
          {"os_info", nullable(host.os_info)},
          {"last_probed_at", nullable(host.last_probed_at)},
          {"available_adapters_json", nullable(host.available_adapters_json)},
          {"last_error", nullable(host.last_error)}};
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
      {http::verb::get, "/api/sandbox/check",
       [](const ApiRequest&) -> Result<ApiResponse> {
         // Installed is all this answers: finding the program, not starting it.
         std::string path = search_path();
         bool qemu =
             find_executable("qemu-system-x86_64", path) || find_executable("qemu-system-aarch64", path);
         return ApiResponse::json({{"docker", find_executable("docker", path).has_value()}, {"qemu", qemu}});
       }},
      {http::verb::get, "/api/remote-hosts",
       [workspaces](const ApiRequest&) -> Result<ApiResponse> {
         auto hosts = workspaces->remote_hosts();
         if (!hosts) return failure(hosts.error());
         nlohmann::json data = nlohmann::json::array();
         for (const RemoteHost& host : *hosts) data.push_back(remote_host_json(host));
         return ApiResponse::json({{"data", data}});
       }},
  };
}

}  // namespace kestrune::sidecar
