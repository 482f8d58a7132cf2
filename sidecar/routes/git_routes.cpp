/*
 * Answers a project's git requests by finding the project in the database, wrapping its folder in
 * a `GitFolder` and turning what that returns into JSON. Trouble travels in two layers: the outer
 * `Result` fails when the project store fails, while the inner `Checked` carries an answer ready
 * to send, such as a 404. Handlers therefore test the outer layer first, then the inner, and only
 * then touch the folder. Checkout and branch creation share `change_branch`, which differs only in
 * a flag and a member pointer. Errors from git itself go through `git_refusal`, so they keep one
 * shape.
 */
#include "sidecar/routes/git_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/git/git_folder.h"
#include "sidecar/http/request_body.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

namespace {

// The git answers carry `success` beside the usual error fields, which is what the page reads.
ApiResponse git_refusal(unsigned status, std::string_view code, std::string_view message) {
  // The message is copied into the JSON value here, so callers may pass a view of a string they
  // build in the same expression.
  return ApiResponse::json({{"success", false}, {"error", message}, {"code", code}}, status);
}

// Three kinds of trouble answer 500, each with its own code. `refused` leaves the switch and
// answers 409, as would a value the switch does not list.
ApiResponse git_refusal(const GitError& error) {
  switch (error.trouble) {
    case GitTrouble::missing:
      return git_refusal(500, "GIT_NOT_FOUND", error.message);
    case GitTrouble::timed_out:
      return git_refusal(500, "GIT_TIMED_OUT", error.message);
    case GitTrouble::not_started:
      return git_refusal(500, "GIT_NOT_STARTED", error.message);
    case GitTrouble::refused:
      break;
  }
  return git_refusal(409, "GIT_REFUSED", error.message);
}

// Branch routes ask `is_repository` first and answer with this, so the page can tell a plain
// folder from a git command that failed.
ApiResponse not_a_repository() {
  return git_refusal(409, "NOT_A_REPOSITORY", "The project's folder is not a git repository.");
}

// The project's folder, once the project is known and its folder exists on this machine.
Result<Checked<GitFolder>> git_project_folder(ProjectRepository& projects, const ApiRequest& request) {
  // The id is read before the store is asked, so a bad id costs no query. Its error is already an
  // answer and goes into the inner layer.
  auto id = id_parameter(request, "projectId");
  if (!id) return Checked<GitFolder>(std::unexpect, id.error());
  auto project = projects.find(*id);
  // Two different failures: the first test is the store itself failing, the second a working store
  // that holds no such project.
  if (!project) return failure(project.error());
  if (!*project) return Checked<GitFolder>(std::unexpect, git_refusal(404, "NOT_FOUND", "Project not found"));
  // With an error code passed in, `is_directory` does not throw. A path that cannot be examined
  // gives false and ends in the same 409 as a missing folder or a plain file.
  std::error_code error;
  if (!std::filesystem::is_directory((*project)->directory, error)) {
    return Checked<GitFolder>(std::unexpect, git_refusal(409, "PROJECT_FOLDER_MISSING",
                                                         "The project's folder " + (*project)->directory +
                                                             " is not a folder on this machine."));
  }
  return Checked<GitFolder>(GitFolder((*project)->directory));
}

// The `branch` of the body, refused unless git can only read it as a branch name.
Checked<std::string> branch_field(const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return std::unexpected(body.error());
  // An absent field becomes an empty string below, so a missing, empty or blank `branch` all get
  // "branch is required."
  auto branch = text_field(*body, {"branch"}, 1000);
  if (!branch) return std::unexpected(branch.error());
  std::string name = trimmed(branch->value_or(""));
  if (name.empty()) return std::unexpected(git_refusal(400, "INVALID_BRANCH", "branch is required."));
  // The check runs on the trimmed name, and that same string is returned, so what reaches git is
  // exactly what was checked.
  if (!is_valid_branch_name(name))
    return std::unexpected(
        git_refusal(400, "INVALID_BRANCH", "\"" + name + "\" is not a valid branch name."));
  return name;
}

using GitChange = GitResult<void> (GitFolder::*)(std::string_view) const;

// Checking out or creating a branch: `must_exist` says which of the two the branch's presence blocks.
Result<ApiResponse> change_branch(ProjectRepository& projects, const ApiRequest& request, bool must_exist,
                                  GitChange change) {
  // The body is checked before the project is looked up, so a request without a usable branch name
  // touches neither the database nor git.
  auto name = branch_field(request);
  if (!name) return name.error();
  auto folder = git_project_folder(projects, request);
  if (!folder) return failure(folder.error());
  if (!*folder) return folder->error();
  auto repository = (*folder)->is_repository();
  if (!repository) return git_refusal(repository.error());
  if (!*repository) return not_a_repository();
  auto present = (*folder)->has_branch(*name);
  if (!present) return git_refusal(present.error());
  // Checkout passes true: with the branch absent, false != true gives 404. Creation passes false:
  // with the branch present, true != false gives 409. When the two agree, the change goes ahead.
  if (*present != must_exist) {
    return must_exist ? git_refusal(404, "BRANCH_NOT_FOUND", "There is no branch \"" + *name + "\".")
                      : git_refusal(409, "BRANCH_EXISTS", "A branch \"" + *name + "\" already exists.");
  }
  // `**folder` unwraps both layers to the `GitFolder`. The parentheses around the `.*` expression
  // are needed because a call binds tighter than `.*`. Git can still refuse here although the
  // checks above passed.
  if (auto changed = ((**folder).*change)(*name); !changed) return git_refusal(changed.error());
  return ApiResponse::json({{"success", true}});
}

}  // namespace

std::vector<Route> git_routes(const RouteContext& context) {
  // The handlers outlive this call, so each captures its own copy of the shared pointer and the
  // repository lives as long as one of them does.
  auto projects = std::make_shared<ProjectRepository>(context.database);
  return {
      {HttpMethod::get, "/api/projects/:projectId/git-status",
       [projects](const ApiRequest& request) -> Result<ApiResponse> {
         auto folder = git_project_folder(*projects, request);
         if (!folder) return failure(folder.error());
         if (!*folder) return folder->error();
         // Unlike the branch routes, this one does not ask `is_repository` first: whether there is
         // a repository goes out as `initialized` in an ordinary answer.
         auto status = (*folder)->status();
         if (!status) return git_refusal(status.error());
         nlohmann::json answer = {{"initialized", status->initialized},
                                  {"uncommittedChanges", status->uncommitted_changes}};
         // Without a current branch the key is left out, not sent as null, so a reader has to
         // allow for its absence.
         if (status->branch) answer["branch"] = *status->branch;
         return ApiResponse::json(answer);
       }},
      {HttpMethod::get, "/api/projects/:projectId/git-branches",
       [projects](const ApiRequest& request) -> Result<ApiResponse> {
         auto folder = git_project_folder(*projects, request);
         if (!folder) return failure(folder.error());
         if (!*folder) return folder->error();
         auto repository = (*folder)->is_repository();
         if (!repository) return git_refusal(repository.error());
         if (!*repository) return not_a_repository();
         auto branches = (*folder)->branches();
         if (!branches) return git_refusal(branches.error());
         // Made an array explicitly: a default JSON value is null, and a repository without
         // branches would then answer null instead of an empty list.
         nlohmann::json list = nlohmann::json::array();
         for (const GitBranch& branch : *branches)
           list.push_back({{"name", branch.name}, {"current", branch.current}});
         return ApiResponse::json({{"branches", list}});
       }},
      {HttpMethod::post, "/api/projects/:projectId/git-checkout",
       [projects](const ApiRequest& request) {
         return change_branch(*projects, request, true, &GitFolder::check_out);
       }},
      {HttpMethod::post, "/api/projects/:projectId/git-create-branch",
       [projects](const ApiRequest& request) {
         return change_branch(*projects, request, false, &GitFolder::create_branch);
       }},
      {HttpMethod::post, "/api/projects/:projectId/git-init",
       [projects](const ApiRequest& request) -> Result<ApiResponse> {
         auto folder = git_project_folder(*projects, request);
         if (!folder) return failure(folder.error());
         if (!*folder) return folder->error();
         // No `is_repository` check comes first, so a folder that already is a repository is
         // passed to `init` too, and its result decides the answer.
         if (auto made = (*folder)->init(); !made) return git_refusal(made.error());
         return ApiResponse::json({{"success", true}});
       }},
  };
}

}  // namespace kestrune::sidecar
