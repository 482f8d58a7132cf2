/*
 * Serves specs over HTTP: listing by goal, reading, approving, rejecting, revising and exporting
 * to a Markdown file. Every handler shares one SpecStores through a captured shared_ptr, and
 * answers with an error as soon as a parameter fails its check. Reads go straight to the
 * repositories, while approve, reject and revise go through the goal pipeline, and spec_answer
 * turns its result or refusal into a response. Export reads the spec, its goal and its project in
 * that order, because each record names the next and together they decide the target folder.
 */
#include "sidecar/routes/spec_routes.h"

#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/files/confined_path.h"
#include "sidecar/http/request_body.h"
#include "sidecar/pipeline/goal_pipeline.h"
#include "sidecar/runs/run_refusal.h"
#include "sidecar/store/goal_repository.h"
#include "sidecar/store/project_repository.h"
#include "sidecar/store/spec_repository.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

// The keys for feedback and run_error are present in every answer, so a client can read them
// without first testing whether they exist.
nlohmann::json spec_json(const Spec& spec) {
  return {{"id", spec.id},
          {"goal_id", spec.goal_id},
          {"title", spec.title},
          {"agent_role", spec.agent_role},
          {"status", spec.status},
          {"content", spec.content},
          {"feedback", nullable(spec.feedback)},
          {"created_at", spec.created_at},
          {"updated_at", spec.updated_at},
          {"run_error", nullable(spec.run_error)}};
}

// The repositories and the folder path are held by value, but the pipeline is a reference, so it
// must outlive the routes. The path is copied once, when the routes are built.
struct SpecStores {
  SpecRepository specs;
  GoalRepository goals;
  ProjectRepository projects;
  GoalPipeline& pipeline;
  fs::path data_folder;
};

Result<ApiResponse> spec_answer(const RunResult<Spec>& spec) {
  if (!spec) return refused(spec.error());
  return ApiResponse::json(spec_json(*spec));
}

// A missing comment and one of nothing but whitespace end the same way: both are empty after
// trimming and are refused. The 20000 limit goes to text_field, so it applies before trimming.
Checked<std::string> comment_of(const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return std::unexpected(body.error());
  auto comment = text_field(*body, {"comment"}, 20000);
  if (!comment) return std::unexpected(comment.error());
  std::string text = trimmed(comment->value_or(""));
  if (text.empty()) return std::unexpected(bad_request("comment must say what should change."));
  return text;
}

// The export goes into the project's .kestrune/specs folder; a folder there that leads out of the
// project (a symbolic link) is refused, and without a project the data folder's exports/ takes it.
Result<ApiResponse> export_spec(SpecStores& stores, const ApiRequest& request) {
  auto id = id_parameter(request, "specId");
  if (!id) return id.error();
  // The body is parsed only so that a malformed one is refused; nothing in it affects the export.
  if (auto body = json_object_body(request, true); !body) return body.error();
  auto spec = stores.specs.find(*id);
  if (!spec) return failure(spec.error());
  // The result has two layers: the outer one fails when the store does, the inner one is empty
  // when no spec has this id.
  if (!*spec) return not_found("Spec");
  auto goal = stores.goals.find((*spec)->goal_id);
  if (!goal) return failure(goal.error());

  // This default stands when the goal is gone, has no project, or names a project that has no
  // record any more.
  fs::path folder = stores.data_folder / "exports";
  if (*goal && (*goal)->project_id) {
    auto project = stores.projects.find(*(*goal)->project_id);
    if (!project) return failure(project.error());
    // Checked before the folder is looked up, since a remote project's path says nothing about
    // this machine's disk.
    if (*project && (*project)->remote_host_id)
      return ApiResponse::error(409, "REMOTE_PROJECT",
                                "The project's folder is on a remote host, not on this machine.");
    if (*project) {
      std::error_code error;
      // With an error_code the check does not throw; a path that cannot be examined counts as not
      // being a directory.
      if (!fs::is_directory((*project)->directory, error))
        return ApiResponse::error(409, "PROJECT_MISSING",
                                  "The project folder " + (*project)->directory + " does not exist.");
      auto resolved = confined_path((*project)->directory, ".kestrune/specs");
      if (!resolved)
        return ApiResponse::error(409, "OUTSIDE_PROJECT",
                                  "The project's .kestrune/specs folder leads outside the project.");
      folder = *resolved;
    }
  }
  std::error_code error;
  // The error is not read here: if the folder could not be made, opening the file in it fails too,
  // and the check after close reports that.
  fs::create_directories(folder, error);
  // The name depends on the id alone, so exporting a spec again replaces its earlier file. Binary
  // mode keeps the line ends as they are stored.
  fs::path file = folder / (*id + ".md");
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << (*spec)->content;
  // Closing flushes the buffer, so the stream is tested afterwards; a disk that fills up during
  // the last write would otherwise pass as a success.
  out.close();
  if (!out) return ApiResponse::error(500, "EXPORT_FAILED", "Cannot write " + file.string() + ".");
  return ApiResponse::json({{"path", file.string()}});
}

}  // namespace

std::vector<Route> spec_routes(const RouteContext& context) {
  auto stores = std::make_shared<SpecStores>(
      SpecRepository(context.database), GoalRepository(context.database), ProjectRepository(context.database),
      context.pipeline, context.runner.settings().data_folder);
  return {
      {HttpMethod::get, "/api/specs",
       [stores](const ApiRequest& request) -> Result<ApiResponse> {
         auto goal = id_query(request, "goalId");
         if (!goal) return goal.error();
         if (!*goal) return bad_request("goalId is required.");
         auto limit = limit_query(request, 500, 500);
         if (!limit) return limit.error();
         auto specs = stores->specs.of_goal(**goal);
         if (!specs) return failure(specs.error());
         nlohmann::json data = nlohmann::json::array();
         for (const Spec& spec : *specs) {
           // The limit is applied after all the goal's specs are loaded. With a limit of 2 and
           // five specs, the loop stops at the third.
           if (static_cast<std::int64_t>(data.size()) >= *limit) break;
           data.push_back(spec_json(spec));
         }
         return ApiResponse::json({{"data", data}});
       }},
      {HttpMethod::get, "/api/specs/:specId",
       [stores](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "specId");
         if (!id) return id.error();
         auto spec = stores->specs.find(*id);
         if (!spec) return failure(spec.error());
         if (!*spec) return not_found("Spec");
         return ApiResponse::json(spec_json(**spec));
       }},
      {HttpMethod::post, "/api/specs/:specId/approve",
       [stores](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "specId");
         if (!id) return id.error();
         return spec_answer(stores->pipeline.approve(*id));
       }},
      {HttpMethod::post, "/api/specs/:specId/reject",
       [stores](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "specId");
         if (!id) return id.error();
         // The comment is checked before the pipeline is called, so a rejection without one
         // changes nothing.
         auto comment = comment_of(request);
         if (!comment) return comment.error();
         return spec_answer(stores->pipeline.reject(*id, *comment));
       }},
      {HttpMethod::post, "/api/specs/:specId/revise",
       [stores](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "specId");
         if (!id) return id.error();
         auto comment = comment_of(request);
         if (!comment) return comment.error();
         return spec_answer(stores->pipeline.revise(*id, *comment));
       }},
      {HttpMethod::post, "/api/specs/:specId/export",
       [stores](const ApiRequest& request) { return export_spec(*stores, request); }},
  };
}

}  // namespace kestrune::sidecar
