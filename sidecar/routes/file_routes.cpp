/*
 * Serves a project's files (tree, read, write, rename, delete, search), its reverse spec, and a
 * listing of paths elsewhere on the machine. The file routes first call project_folder, which
 * yields the project and its resolved root, and then pass that root with the requested path to the
 * file functions, whose errors file_refusal turns into HTTP answers. The reverse spec is started
 * here as an agent run and answered at once; its document is stored when the run delivers it and
 * is read later through the spec route. Query values and bodies are checked before the folder is
 * looked up.
 */
#include "sidecar/routes/file_routes.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/files/machine_paths.h"
#include "sidecar/files/project_files.h"
#include "sidecar/git/git_folder.h"
#include "sidecar/http/request_body.h"
#include "sidecar/runs/spec_agent_run.h"
#include "sidecar/store/project_repository.h"
#include "sidecar/store/project_spec_repository.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

// A text of 5 MiB may grow when JSON escapes it; this leaves room for that.
constexpr std::uint64_t file_body_limit = 4 * largest_text_file;
// Raw bytes feed image previews, which may be larger than a text file may be.
constexpr std::uintmax_t largest_raw_file = 32 * 1024 * 1024;

// Gives each kind of file trouble its status and code. There is no default case, so a compiler can
// warn when a new kind is added without an answer; failed leaves the switch and becomes the 500
// below.
ApiResponse file_refusal(const FileError& error) {
  switch (error.trouble) {
    case FileTrouble::refused:
      return ApiResponse::error(400, "INVALID_PATH", error.message);
    case FileTrouble::missing:
      return ApiResponse::error(404, "FILE_NOT_FOUND", error.message);
    case FileTrouble::conflict:
      return ApiResponse::error(409, "CONFLICT", error.message);
    case FileTrouble::too_large:
      return ApiResponse::error(413, "FILE_TOO_LARGE", error.message);
    case FileTrouble::binary:
      return ApiResponse::error(415, "BINARY_FILE", error.message);
    case FileTrouble::failed:
      break;
  }
  return ApiResponse::error(500, "FILE_ERROR", error.message);
}

// A project together with its folder after links are resolved. The root may differ in spelling
// from project.directory, which stays as it was stored.
struct ProjectFolder {
  Project project;
  fs::path root;
};

// The project :projectId names, with its folder on this machine.
Result<Checked<ProjectFolder>> project_folder(ProjectRepository& projects, const ApiRequest& request) {
  // The result has two layers. The outer error is a store failure for failure(); the inner one is
  // a finished refusal that callers return unchanged. Callers must test both before using the
  // folder.
  auto id = id_parameter(request, "projectId");
  if (!id) return Checked<ProjectFolder>(std::unexpect, id.error());
  auto project = projects.find(*id);
  if (!project) return failure(project.error());
  if (!*project) return Checked<ProjectFolder>(std::unexpect, not_found("Project"));
  // Tested before the path is touched, since the directory of a remote project could by chance
  // exist on this machine as well.
  if ((*project)->remote_host_id)
    return Checked<ProjectFolder>(
        std::unexpect, ApiResponse::error(409, "REMOTE_PROJECT",
                                          "The project's folder is on a remote host, not on this machine."));
  std::error_code error;
  // canonical makes the path absolute and resolves symbolic links, and it fails when the path does
  // not exist. The error_code overload reports that as a value instead of throwing.
  fs::path root = fs::canonical((*project)->directory, error);
  // canonical also succeeds on a plain file, so the folder test is needed as well.
  if (error || !fs::is_directory(root, error))
    return Checked<ProjectFolder>(std::unexpect,
                                  ApiResponse::error(409, "PROJECT_FOLDER_MISSING",
                                                     "The project's folder " + (*project)->directory +
                                                         " is not a folder on this machine."));
  return Checked<ProjectFolder>(ProjectFolder{std::move(**project), std::move(root)});
}

// The parameter is unsigned char because std::tolower is undefined for negative values, which a
// plain char can hold for bytes above 127.
std::string lowercase(std::string text) {
  std::ranges::transform(text, text.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Raw bytes come from the app's own origin: only image types are named as such, everything else
// is a download, and nothing served here may run scripts with the page's rights.
ApiResponse raw_file(const fs::path& file, std::string bytes) {
  // The extensions are in lower case with their dot, to match the lowercased extension below:
  // "Photo.PNG" is looked up as ".png".
  static const std::pair<std::string_view, std::string_view> image_types[] = {
      {".png", "image/png"}, {".jpg", "image/jpeg"},    {".jpeg", "image/jpeg"},  {".webp", "image/webp"},
      {".gif", "image/gif"}, {".svg", "image/svg+xml"}, {".ico", "image/x-icon"}, {".bmp", "image/bmp"},
  };
  const std::string extension = lowercase(file.extension().string());
  // Starts as a plain download; only a match in the table changes the type.
  ApiResponse answer{200, "application/octet-stream", std::move(bytes), {}};
  for (const auto& [known, type] : image_types) {
    if (extension == known) answer.content_type = type;
  }
  // nosniff stops the browser from guessing another type from the bytes. The sandbox policy
  // matters most for SVG, which can contain scripts and would otherwise run them when opened as a
  // document.
  answer.headers = {{"X-Content-Type-Options", "nosniff"}, {"Content-Security-Policy", "sandbox"}};
  // Images stay viewable in place, and all other types are saved instead of shown.
  if (answer.content_type == "application/octet-stream")
    answer.headers.emplace_back("Content-Disposition", "attachment");
  return answer;
}

Result<ApiResponse> read_file(ProjectRepository& projects, const ApiRequest& request) {
  auto folder = project_folder(projects, request);
  if (!folder) return failure(folder.error());
  if (!*folder) return folder->error();
  const std::string& path = request.path_parameters.at("path");
  auto raw = request.query.find("raw");
  // Only the exact value 1 asks for bytes; any other value of raw gets the text answer.
  if (raw != request.query.end() && raw->second == "1") {
    auto bytes = read_project_file((*folder)->root, path, largest_raw_file);
    if (!bytes) return file_refusal(bytes.error());
    return raw_file(path, std::move(*bytes));
  }
  auto text = read_project_text((*folder)->root, path);
  if (!text) return file_refusal(text.error());
  return ApiResponse::json({{"content", *text}});
}

// Does one of two things to a path, depending on which field the body has: writes new text or
// moves it to a new path. The body is checked completely before the project is looked up.
Result<ApiResponse> change_file(ProjectRepository& projects, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto content = text_field(*body, {"content"}, largest_text_file);
  if (!content) return content.error();
  auto rename = text_field(*body, {"rename"}, 4096);
  if (!rename) return rename.error();
  // Equal means both fields were sent or neither was, and both cases are refused. After this
  // exactly one is set, so the choice below may dereference it.
  if (content->has_value() == rename->has_value())
    return bad_request("Send either content, the file's new text, or rename, its new path.");
  auto folder = project_folder(projects, request);
  if (!folder) return failure(folder.error());
  if (!*folder) return folder->error();
  const std::string& path = request.path_parameters.at("path");
  auto changed = *content ? write_project_file((*folder)->root, path, **content)
                          : rename_project_path((*folder)->root, path, **rename);
  if (!changed) return file_refusal(changed.error());
  return ApiResponse::json({{"success", true}});
}

// Answers the folder tree down to the given depth, 3 levels when none is given.
Result<ApiResponse> tree(ProjectRepository& projects, const ApiRequest& request) {
  int depth = 3;
  if (auto given = request.query.find("depth"); given != request.query.end()) {
    const std::string& text = given->second;
    // Lets through one character or "10". An empty value is refused here, which makes reading
    // text[0] on the next line valid. "0" and "a" fail the digit test there, and "11" fails here,
    // so stoi gets only 1 to 10 and cannot throw.
    if (text.size() != 1 && text != "10") return bad_request("depth must be a whole number from 1 to 10.");
    if (text != "10" && (text[0] < '1' || text[0] > '9'))
      return bad_request("depth must be a whole number from 1 to 10.");
    depth = std::stoi(text);
  }
  auto folder = project_folder(projects, request);
  if (!folder) return failure(folder.error());
  if (!*folder) return folder->error();
  // directory is the path as stored with the project, not the resolved root the tree was read
  // from.
  return ApiResponse::json(
      {{"tree", file_tree((*folder)->root, depth)}, {"directory", (*folder)->project.directory}});
}

Result<ApiResponse> search(ProjectRepository& projects, const ApiRequest& request) {
  auto limit = limit_query(request, 30, static_cast<std::int64_t>(most_search_hits));
  if (!limit) return limit.error();
  auto query = request.query.find("q");
  // Trimming only decides whether the query is blank; the search itself gets the text with its
  // outer spaces.
  if (query == request.query.end() || trimmed(query->second).empty()) return bad_request("q is required.");
  // Counts bytes, so a query in a non-Latin script reaches the limit with fewer characters.
  if (query->second.size() > 1000) return bad_request("q must be at most 1000 bytes.");
  auto folder = project_folder(projects, request);
  if (!folder) return failure(folder.error());
  if (!*folder) return folder->error();
  nlohmann::json results = nlohmann::json::array();
  for (const SearchHit& hit : search_files((*folder)->root, query->second, static_cast<std::size_t>(*limit)))
    results.push_back({{"path", hit.path}, {"line", hit.line}, {"text", hit.text}});
  return ApiResponse::json({{"results", results}});
}

// The prompt asks for the document as printed output, because that output is what gets stored as
// the spec.
std::string reverse_spec_prompt(const Project& project) {
  return "Reverse spec of " + project.name +
         "\nRead the code base in this folder and write a design document of what it does as it stands: "
         "its purpose, its parts, their behaviour and their interfaces. Print the document as Markdown; "
         "change no file.\n";
}

// What the two spec routes share. The database and the runner are references and must outlive the
// routes; the two repositories are owned here and built on the same database.
struct ReverseSpecStores {
  ReverseSpecStores(Database& store, AgentRunner& agents)
      : database(store), projects(store), specs(store), runner(agents) {}
  Database& database;
  ProjectRepository projects;
  ProjectSpecRepository specs;
  AgentRunner& runner;
};

// The default profile's document writer reads a checkout of the project; only when it ends well
// does its output become the project's spec record, in place of the one before. Nothing is
// written into the project's folder or repository.
Result<ApiResponse> reverse_spec(ReverseSpecStores& stores, const ApiRequest& request) {
  auto body = json_object_body(request, true);
  if (!body) return body.error();
  auto scope = choice_field(*body, {"scope"}, {"full"});
  if (!scope) return scope.error();
  auto folder = project_folder(stores.projects, request);
  if (!folder) return failure(folder.error());
  if (!*folder) return folder->error();
  // Copied out of the folder result for use in the check, the message and the run.
  const fs::path root = (*folder)->root;
  // A failed lookup and a repository without commits get the same answer, since the agent needs a
  // commit to check out in either case.
  auto head = GitFolder(root).head_commit();
  if (!head || !*head)
    return ApiResponse::error(
        409, "NOT_A_REPOSITORY",
        "The project folder " + root.string() +
            " is not a git repository with a commit. Make it one (git init, then a first "
            "commit) to run agents on it.");
  SpecAgentRun run;
  run.role = "spec";
  run.prompt = reverse_spec_prompt((*folder)->project);
  run.folder.repository = root;
  // Agrees with the prompt, which tells the agent to change no file.
  run.folder.read_only = true;
  run.owner = {"reverse_spec", (*folder)->project.id, std::nullopt, std::nullopt};
  // The project id is captured by value because this runs when output is there, possibly long
  // after the request and its locals are gone. It gets its connection as an argument and must not
  // refer to anything in this function.
  run.store_result = [project_id = (*folder)->project.id](Connection& connection, const std::string& run_id,
                                                          const std::string& output) {
    return store_project_spec(connection, project_id, run_id, output);
  };
  auto started = start_spec_agent_run(stores.runner, stores.database, std::move(run));
  // The start error brings its own status and code, so the caller sees the runner's reason
  // directly.
  if (!started)
    return ApiResponse::error(started.error().status, started.error().code, started.error().message);
  // 202 says that the run has begun, not that the document exists. Until it is stored, the spec
  // route answers with the earlier record or an empty one.
  return ApiResponse::json({{"started", true}, {"runId", *started}}, 202);
}

// Looks up the project itself instead of calling project_folder, so a stored spec can be read for
// a remote project or one whose folder is gone. Looking the project up first tells an unknown
// project (404) from one without a spec.
Result<ApiResponse> project_spec(ReverseSpecStores& stores, const ApiRequest& request) {
  auto id = id_parameter(request, "projectId");
  if (!id) return id.error();
  auto project = stores.projects.find(*id);
  if (!project) return failure(project.error());
  if (!*project) return not_found("Project");
  auto spec = stores.specs.find(*id);
  if (!spec) return failure(spec.error());
  // A project without a document is an ordinary state, not a missing resource: its record is empty.
  if (!*spec)
    return ApiResponse::json(
        {{"project_id", *id}, {"content", nullptr}, {"run_id", nullptr}, {"created_at", nullptr}});
  // Has the same four keys as the empty record above; keep the two in step.
  return ApiResponse::json({{"project_id", (*spec)->project_id},
                            {"content", (*spec)->content},
                            {"run_id", (*spec)->run_id},
                            {"created_at", (*spec)->created_at}});
}

// Lists a path that belongs to no project. Which places may be listed is decided by the roots,
// built from the HOME variable and the data folder. getenv gives a null pointer when HOME is not
// set.
Result<ApiResponse> open_machine_path(const ApiRequest& request, const fs::path& data_folder) {
  auto path = request.query.find("path");
  if (path == request.query.end() || path->second.empty()) return bad_request("path is required.");
  auto listing = machine_path_listing(path->second, machine_roots(std::getenv("HOME"), data_folder));
  if (!listing) {
    switch (listing.error().trouble) {
      case MachinePathTrouble::denied:
        return ApiResponse::error(403, "ACCESS_DENIED", listing.error().message);
      case MachinePathTrouble::missing:
        return ApiResponse::error(404, "FILE_NOT_FOUND", listing.error().message);
      case MachinePathTrouble::invalid:
        return bad_request(listing.error().message, "INVALID_PATH");
      case MachinePathTrouble::unreadable:
        // Leaves the switch for the 422 below, so the path exists for the caller but could not be
        // read.
        break;
    }
    return ApiResponse::error(422, "UNREADABLE", listing.error().message);
  }
  return ApiResponse::json(*listing);
}

}  // namespace

std::vector<Route> file_routes(const RouteContext& context) {
  auto projects = std::make_shared<ProjectRepository>(context.database);
  // One shared object serves both spec routes, so it lives as long as either handler does.
  auto reverse_spec_stores = std::make_shared<ReverseSpecStores>(context.database, context.runner);
  return {
      {HttpMethod::get, "/api/projects/:projectId/files",
       [projects](const ApiRequest& request) { return tree(*projects, request); }},
      {HttpMethod::get, "/api/projects/:projectId/files/:path",
       [projects](const ApiRequest& request) { return read_file(*projects, request); }},
      {HttpMethod::put, "/api/projects/:projectId/files/:path",
       [projects](const ApiRequest& request) { return change_file(*projects, request); }, false,
       file_body_limit},
      {HttpMethod::delete_, "/api/projects/:projectId/files/:path",
       [projects](const ApiRequest& request) -> Result<ApiResponse> {
         // Goes through the same folder lookup as reading and writing, so a remote project or a
         // missing folder is refused before anything is deleted.
         auto folder = project_folder(*projects, request);
         if (!folder) return failure(folder.error());
         if (!*folder) return folder->error();
         auto deleted = delete_project_path((*folder)->root, request.path_parameters.at("path"));
         if (!deleted) return file_refusal(deleted.error());
         return ApiResponse::json({{"success", true}});
       }},
      {HttpMethod::get, "/api/projects/:projectId/search",
       [projects](const ApiRequest& request) { return search(*projects, request); }},
      {HttpMethod::post, "/api/projects/:projectId/reverse-spec",
       [reverse_spec_stores](const ApiRequest& request) {
         return reverse_spec(*reverse_spec_stores, request);
       }},
      {HttpMethod::get, "/api/projects/:projectId/spec",
       [reverse_spec_stores](const ApiRequest& request) {
         return project_spec(*reverse_spec_stores, request);
       }},
      {HttpMethod::get, "/api/files/open",
       [data_folder = context.runner.settings().data_folder](const ApiRequest& request) {
         // The data folder was copied from the settings when the routes were built, so a later
         // change there does not reach this handler.
         return open_machine_path(request, data_folder);
       }},
  };
}

}  // namespace kestrune::sidecar
