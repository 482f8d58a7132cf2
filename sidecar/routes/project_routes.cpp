/*
 * Answers the HTTP calls that create, list, fetch and change projects, and lends other routes a
 * lookup of the project a query names. Creation takes one of two paths: a body with a clone
 * address goes to clone_project, which fetches the repository into a free folder first, and any
 * other body must name a directory. Input is checked before the store is written, so a refused
 * request leaves no project behind. Refusals travel as ready responses, while errors of the store
 * go through failure(). The handlers share their repositories through shared pointers, because
 * they live on after project_routes has returned.
 */
#include "sidecar/routes/project_routes.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/accounts/github_service.h"
#include "sidecar/files/confined_path.h"
#include "sidecar/git/git_folder.h"
#include "sidecar/http/request_body.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/runs/industry_templates.h"
#include "sidecar/store/project_repository.h"
#include "sidecar/store/workspace_repository.h"

namespace kestrune::sidecar {

namespace {

constexpr std::int64_t largest_project_page = 500;

// One shape for a project in every answer here. The two optional fields go through nullable, so
// their keys stay in the object even when the project has neither value.
nlohmann::json project_json(const Project& project) {
  return {{"id", project.id},
          {"name", project.name},
          {"directory", project.directory},
          {"remote_host_id", nullable(project.remote_host_id)},
          {"industry_template", nullable(project.industry_template)},
          {"created_at", project.created_at}};
}

// What creating and changing a project need together. Both repositories work on the same database;
// the folder and the origin are this struct's own copies, taken when the routes are built.
struct ProjectStores {
  ProjectStores(Database& database, std::filesystem::path data, std::string github)
      : projects(database),
        workspaces(database),
        data_folder(std::move(data)),
        github_web_origin(std::move(github)) {}
  ProjectRepository projects;
  WorkspaceRepository workspaces;
  std::filesystem::path data_folder;
  // Must be held without a trailing slash: clone_project appends one before it compares, and a
  // doubled slash would match no ordinary repository address.
  std::string github_web_origin;
};

// {industry_template: a template id, or null for none}.
Result<ApiResponse> change_project(ProjectStores& stores, const ApiRequest& request) {
  auto id = id_parameter(request, "projectId");
  if (!id) return id.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  // A missing key and a null are different requests: without the key the call is refused, while
  // null clears the template.
  auto given = body->find("industry_template");
  if (given == body->end()) return bad_request("industry_template is required.");
  std::optional<std::string> chosen;
  if (!given->is_null()) {
    // The type is tested first because get_ref throws when the value is not a string. The
    // reference spares a copy for a value that may yet be refused.
    if (!given->is_string() || find_industry_template(given->get_ref<const std::string&>()) == nullptr)
      return bad_request("industry_template must be the id of an industry template, or null.",
                         "UNKNOWN_TEMPLATE");
    chosen = given->get<std::string>();
  }
  // Three outcomes come back: an error of the store, false when no project has this id, and true
  // when the row was changed.
  auto changed = stores.projects.set_industry_template(*id, chosen);
  if (!changed) return failure(changed.error());
  if (!*changed) return not_found("Project");
  // Reads the project again so that the answer shows the stored record. It can be gone by now,
  // hence the second not-found check.
  auto project = stores.projects.find(*id);
  if (!project) return failure(project.error());
  if (!*project) return not_found("Project");
  return ApiResponse::json(project_json(**project));
}

// A free folder for the clone under the data folder's repositories/: the given name, or with "-2",
// "-3"... added when that is taken. The name must be one plain folder name.
Checked<std::filesystem::path> clone_folder(const std::filesystem::path& data_folder,
                                            const std::string& name) {
  const std::filesystem::path repositories = data_folder / "repositories";
  std::error_code error;
  std::filesystem::create_directories(repositories, error);
  // Separators of both kinds are refused, so "a/b" and "a\b" fail alike, and so do the two dot
  // names that stand for a folder itself or its parent.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos)
    return std::unexpected(
        bad_request("The clone's folder must be one folder name, without \"/\" or \"..\"."));
  // The first round tries the bare name and later rounds add their number: "app", "app-2", "app-3"
  // and so on up to "app-999". After that the caller gets a 409.
  for (int number = 1; number < 1000; ++number) {
    std::string candidate = number == 1 ? name : name + "-" + std::to_string(number);
    auto folder = confined_path(repositories, candidate);
    if (!folder) return std::unexpected(bad_request("name cannot name a folder: " + folder.error()));
    // symlink_status does not follow links, so a link whose target is gone still counts as taken
    // and the clone is not sent through it.
    if (!std::filesystem::exists(std::filesystem::symlink_status(*folder, error))) return *folder;
  }
  return std::unexpected(
      ApiResponse::error(409, "CLONE_FOLDER_TAKEN", "Every folder for " + name + " is taken."));
}

// The GitHub body: the repository is cloned first, and the project names the clone.
Result<ApiResponse> clone_project(ProjectStores& stores, const nlohmann::json& body, const std::string& url) {
  // Each text_field result has two layers: the outer one fails when the field is unacceptable, the
  // inner one is empty when the body has no such field.
  auto name = text_field(body, {"name"}, 200);
  if (!name) return name.error();
  auto branch = text_field(body, {"target_branch", "targetBranch"}, 250);
  if (!branch) return branch.error();
  bool plain_http = false;
  // Only GitHub's own repositories: an address elsewhere would make this server fetch from any host.
  if (!is_clonable_url(url, plain_http) || !url.starts_with(stores.github_web_origin + "/"))
    return bad_request("github_clone_url must be an https URL of a repository on GitHub.",
                       "INVALID_CLONE_URL");
  // Stays empty when the field is missing or blank, and the clone is then asked for without a
  // branch of its own choosing.
  std::optional<std::string> target_branch;
  if (*branch && !trimmed(**branch).empty()) {
    target_branch = trimmed(**branch);
    if (!is_valid_branch_name(*target_branch))
      return bad_request("\"" + *target_branch + "\" is not a valid branch name.", "INVALID_BRANCH");
  }
  std::string project_name = trimmed(name->value_or(""));
  if (project_name.empty()) return bad_request("The project needs a name.");
  // The settings view names the folder inside the workspace's repositories folder; without one
  // the project's name does.
  auto directory = text_field(body, {"directory"}, 255);
  if (!directory) return directory.error();
  std::string folder_name = *directory && !trimmed(**directory).empty() ? trimmed(**directory) : project_name;
  auto folder = clone_folder(stores.data_folder, folder_name);
  if (!folder) return folder.error();
  // Run from the parent folder, since the target itself does not exist yet.
  auto cloned = GitFolder(folder->parent_path()).clone(url, *folder, target_branch, plain_http);
  if (!cloned) {
    std::error_code error;
    // Clears what a failed clone left half done, so the name is free for the next try. The folder
    // did not exist when it was chosen. An error in the removal is dropped in favour of the
    // clone's own message.
    std::filesystem::remove_all(*folder, error);
    return ApiResponse::error(502, "CLONE_FAILED",
                              "The repository could not be cloned: " + cloned.error().message);
  }
  // The clone lies on this machine, so no remote host is recorded; the template is left unset as
  // well.
  auto created = stores.projects.create({project_name, folder->string(), std::nullopt, std::nullopt});
  if (!created) return failure(created.error());
  return ApiResponse::json(project_json(*created), 201);
}

// Either hands the request to clone_project or registers an existing folder. Checks that need only
// the text come first, then the look at the disk, then the query for the remote host, and only
// then the write.
Result<ApiResponse> create_project(ProjectStores& stores, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto clone_url = text_field(*body, {"github_clone_url", "githubCloneUrl"}, 2000);
  if (!clone_url) return clone_url.error();
  if (*clone_url) return clone_project(stores, *body, **clone_url);
  auto name = text_field(*body, {"name"}, 200);
  if (!name) return name.error();
  auto directory = text_field(*body, {"remoteDirectory", "remote_directory", "directory"}, 4096);
  if (!directory) return directory.error();
  auto remote_host = id_field(*body, {"remote_host_id", "remoteHostId"});
  if (!remote_host) return remote_host.error();
  auto industry_template = text_field(*body, {"industry_template", "industryTemplate"}, 200);
  if (!industry_template) return industry_template.error();

  NewProject project{trimmed(name->value_or("")), trimmed(directory->value_or("")), *remote_host,
                     *industry_template};
  // The emptiness test has to stand first, as front() on an empty string is undefined.
  if (project.directory.empty() || project.directory.front() != '/')
    return bad_request("directory must be an absolute path.");
  // The bytes are taken as unsigned char so that UTF-8 passes. The first byte of "é" is 0xC3,
  // which as a signed char would be -61 and so count as below 0x20.
  if (std::ranges::any_of(project.directory, [](unsigned char c) { return c < 0x20 || c == 0x7f; }))
    return bad_request("directory must not contain control characters.");
  // A folder on this machine must be there: a picker may hand over a path before its listing
  // has shown it exists.
  std::error_code missing;
  // Only a local project is looked up on disk; a directory on a remote host cannot be seen from
  // here. The error_code overload gives false for an unreadable path instead of throwing.
  if (!project.remote_host_id && !std::filesystem::is_directory(project.directory, missing))
    return bad_request("directory " + project.directory + " is not a folder on this machine.",
                       "DIRECTORY_NOT_FOUND");
  if (project.name.empty()) {
    // The folder's own name, also when the path ends in a slash.
    std::filesystem::path folder = std::filesystem::path(project.directory).lexically_normal();
    // "/srv/app/" has an empty last part, so its parent "/srv/app" supplies "app". For "/" the
    // result is still empty, and the check below refuses it.
    project.name = (folder.has_filename() ? folder : folder.parent_path()).filename();
  }
  if (project.name.empty()) return bad_request("The project needs a name.");
  if (project.remote_host_id) {
    auto known = stores.workspaces.find_remote_host(*project.remote_host_id);
    if (!known) return failure(known.error());
    if (!*known) return bad_request("There is no remote host " + *project.remote_host_id + ".");
    // The host is known, but its key is still unconfirmed. That is a conflict with the present
    // state rather than a malformed request, hence 409.
    if (!(*known)->host_key_verified)
      return ApiResponse::error(
          409, "HOST_KEY_UNVERIFIED",
          "The remote host's key has not been trusted yet; trust it before adding projects.");
  }

  // A folder that is already a project opens that project rather than making a second one of it.
  auto stored = stores.projects.create_unless_folder_known(project);
  if (!stored) return failure(stored.error());
  // The status tells the client which case it met: 201 for a new project, 200 for one that already
  // had this folder.
  return ApiResponse::json(project_json(stored->project), stored->created ? 201 : 200);
}

}  // namespace

// The two layers keep two kinds of trouble apart. The outer Result fails only when the store does;
// a missing or unknown id comes back inside it as a response ready to send. Callers must test both
// before they use the project.
Result<Checked<Project>> queried_project(ProjectRepository& projects, const ApiRequest& request) {
  auto id = id_query(request, "projectId");
  if (!id) return Checked<Project>(std::unexpect, id.error());
  if (!*id) return Checked<Project>(std::unexpect, bad_request("projectId is required."));
  auto project = projects.find(**id);
  if (!project) return failure(project.error());
  if (!*project) return Checked<Project>(std::unexpect, not_found("Project"));
  return Checked<Project>(std::move(**project));
}

std::vector<Route> project_routes(const RouteContext& context) {
  auto projects = std::make_shared<ProjectRepository>(context.database);
  auto stores = std::make_shared<ProjectStores>(context.database, context.runner.settings().data_folder,
                                                context.github.web_origin);
  // The lambdas capture the shared pointers by value, so each route keeps its repositories alive.
  return {
      {HttpMethod::post, "/api/projects",
       [stores](const ApiRequest& request) { return create_project(*stores, request); }},
      {HttpMethod::get, "/api/projects",
       [projects](const ApiRequest& request) -> Result<ApiResponse> {
         auto limit = limit_query(request, 100, largest_project_page);
         if (!limit) return limit.error();
         auto page = projects->list(*limit);
         if (!page) return failure(page.error());
         nlohmann::json data = nlohmann::json::array();
         for (const Project& project : page->records) data.push_back(project_json(project));
         // The total is the repository's own figure and not the length of data, which the limit
         // may have cut short.
         return ApiResponse::json({{"data", data}, {"total", page->total}});
       }},
      {HttpMethod::get, "/api/projects/:projectId",
       [projects](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "projectId");
         if (!id) return id.error();
         auto project = projects->find(*id);
         if (!project) return failure(project.error());
         if (!*project) return not_found("Project");
         return ApiResponse::json(project_json(**project));
       }},
      {HttpMethod::patch, "/api/projects/:projectId",
       [stores](const ApiRequest& request) { return change_project(*stores, request); }},
  };
}

}  // namespace kestrune::sidecar
