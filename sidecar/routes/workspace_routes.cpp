#include "sidecar/routes/workspace_routes.h"

#include <algorithm>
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

// The host name is later handed to ssh as an argument: one starting with "-" would be read as an
// option, and blanks or control characters have no place in a host name.
bool is_acceptable_host_name(std::string_view host) {
  if (host.empty() || host.front() == '-') return false;
  return std::ranges::none_of(host, [](unsigned char c) { return c <= 0x20 || c == 0x7f; });
}

Result<ApiResponse> add_remote_host(WorkspaceRepository& workspaces, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto label = text_field(*body, {"label"}, 200);
  if (!label) return label.error();
  auto host = text_field(*body, {"host"}, 255);
  if (!host) return host.error();
  auto user = text_field(*body, {"user"}, 200);
  if (!user) return user.error();
  auto port = integer_field(*body, {"port"}, 1, 65535);
  if (!port) return bad_request("port must be a whole number from 1 to 65535.");
  auto identity_file = text_field(*body, {"identity_file", "identityFile"}, 4096);
  if (!identity_file) return identity_file.error();

  NewRemoteHost added{trimmed(label->value_or("")), trimmed(host->value_or("")), port->value_or(22),
                      trimmed(user->value_or("")), std::nullopt};
  if (added.label.empty() || added.host.empty() || added.user.empty())
    return bad_request("label, host and user are required.");
  if (!is_acceptable_host_name(added.host))
    return bad_request(
        "host must be a host name or address: no blanks or control characters, and not "
        "starting with \"-\".");
  // The key file's name is kept for ssh to use; the stand-in never opens it.
  if (*identity_file && !trimmed(**identity_file).empty()) added.identity_file = trimmed(**identity_file);
  auto stored = workspaces.add_remote_host(added);
  if (!stored) return failure(stored.error());
  nlohmann::json answer = remote_host_json(*stored);
  // The stand-in does not connect, so there is no host key to show yet.
  answer["fingerprint"] = nullptr;
  answer["fingerprintType"] = nullptr;
  return ApiResponse::json(answer, 201);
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
      {http::verb::post, "/api/remote-hosts",
       [workspaces](const ApiRequest& request) { return add_remote_host(*workspaces, request); }},
  };
}

}  // namespace kestrune::sidecar
