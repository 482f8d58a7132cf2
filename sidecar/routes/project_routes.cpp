#include "sidecar/routes/project_routes.h"

#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/routes/request_body.h"
#include "sidecar/store/project_repository.h"
#include "sidecar/store/workspace_repository.h"

namespace kestrune::sidecar {

namespace http = boost::beast::http;

namespace {

constexpr std::int64_t largest_page = 500;

nlohmann::json project_json(const Project& project) {
  return {{"id", project.id},
          {"name", project.name},
          {"directory", project.directory},
          {"remote_host_id", nullable(project.remote_host_id)},
          {"industry_template", nullable(project.industry_template)},
          {"created_at", project.created_at}};
}

Result<ApiResponse> create_project(ProjectRepository& projects, WorkspaceRepository& workspaces,
                                   const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto name = text_field(*body, {"name"}, 200);
  if (!name) return name.error();
  auto directory = text_field(*body, {"directory"}, 4096);
  if (!directory) return directory.error();
  auto remote_host = id_field(*body, {"remote_host_id", "remoteHostId"});
  if (!remote_host) return remote_host.error();
  auto industry_template = text_field(*body, {"industry_template", "industryTemplate"}, 200);
  if (!industry_template) return industry_template.error();

  NewProject project{trimmed(name->value_or("")), trimmed(directory->value_or("")), *remote_host,
                     *industry_template};
  if (project.directory.empty() || project.directory.front() != '/')
    return bad_request("directory must be an absolute path.");
  if (project.directory.find('\0') != std::string::npos)
    return bad_request("directory must not contain NUL.");
  if (project.name.empty()) {
    // The folder's own name, also when the path ends in a slash.
    std::filesystem::path folder = std::filesystem::path(project.directory).lexically_normal();
    project.name = (folder.has_filename() ? folder : folder.parent_path()).filename();
  }
  if (project.name.empty()) return bad_request("The project needs a name.");
  if (project.remote_host_id) {
    auto known = workspaces.remote_host_exists(*project.remote_host_id);
    if (!known) return failure(known.error());
    if (!*known) return bad_request("There is no remote host " + *project.remote_host_id + ".");
  }

  auto created = projects.create(project);
  if (!created) return failure(created.error());
  return ApiResponse::json(project_json(*created), 201);
}

// The project the query value projectId names, or the refusal to answer.
Result<Checked<Project>> queried_project(ProjectRepository& projects, const ApiRequest& request) {
  auto id = id_query(request, "projectId");
  if (!id) return Checked<Project>(std::unexpect, id.error());
  if (!*id) return Checked<Project>(std::unexpect, bad_request("projectId is required."));
  auto project = projects.find(**id);
  if (!project) return failure(project.error());
  if (!*project) return Checked<Project>(std::unexpect, not_found("Project"));
  return Checked<Project>(std::move(**project));
}

}  // namespace

std::vector<Route> project_routes(const RouteContext& context) {
  auto projects = std::make_shared<ProjectRepository>(context.database);
  auto workspaces = std::make_shared<WorkspaceRepository>(context.database);
  return {
      {http::verb::post, "/api/projects",
       [projects, workspaces](const ApiRequest& request) {
         return create_project(*projects, *workspaces, request);
       }},
      {http::verb::get, "/api/projects",
       [projects](const ApiRequest& request) -> Result<ApiResponse> {
         auto limit = limit_query(request, 100, largest_page);
         if (!limit) return limit.error();
         auto page = projects->list(*limit);
         if (!page) return failure(page.error());
         nlohmann::json data = nlohmann::json::array();
         for (const Project& project : page->records) data.push_back(project_json(project));
         return ApiResponse::json({{"data", data}, {"total", page->total}});
       }},
      {http::verb::get, "/api/projects/:projectId",
       [projects](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "projectId");
         if (!id) return id.error();
         auto project = projects->find(*id);
         if (!project) return failure(project.error());
         if (!*project) return not_found("Project");
         return ApiResponse::json(project_json(**project));
       }},
      {http::verb::get, "/api/security/summary",
       [projects](const ApiRequest& request) -> Result<ApiResponse> {
         auto project = queried_project(*projects, request);
         if (!project) return failure(project.error());
         if (!*project) return project->error();
         // The stand-in runs no security checks, so no task has findings and the gate passes.
         return ApiResponse::json({{"gate", "pass"},
                                   {"critical", 0},
                                   {"high", 0},
                                   {"medium", 0},
                                   {"low", 0},
                                   {"tasks", nlohmann::json::array()}});
       }},
      {http::verb::get, "/api/dark-code/ratio",
       [projects, workspaces](const ApiRequest& request) -> Result<ApiResponse> {
         auto project = queried_project(*projects, request);
         if (!project) return failure(project.error());
         if (!*project) return project->error();
         auto lines = workspaces->agent_lines((*project)->id);
         if (!lines) return failure(lines.error());
         double ratio =
             lines->total > 0 ? static_cast<double>(lines->dark) / static_cast<double>(lines->total) : 0.0;
         return ApiResponse::json(
             {{"ratio", ratio}, {"darkLines", lines->dark}, {"totalLines", lines->total}});
       }},
  };
}

}  // namespace kestrune::sidecar
