/*
 * Serves the changes of a task's latest run over HTTP: the list of changed files, the hunks of one
 * file, the file's full text, and an edit that is written and committed in the run's worktree. A
 * request first resolves to a task and a run with a worktree, then to that run's diff, and the
 * diff decides which paths may be named at all. Reading and writing branch on whether the run
 * lives on a remote host, where shell commands take the place of local file calls. Refusals travel
 * as ready-made ApiResponse values in the error side of Checked and are returned as ordinary
 * answers.
 */
#include "sidecar/routes/task_diff_routes.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>

#include "sidecar/files/confined_path.h"
#include "sidecar/git/git_folder.h"
#include "sidecar/http/request_body.h"
#include "sidecar/review/unified_diff.h"
#include "sidecar/runs/run_refusal.h"
#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/task_repository.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// 5 * 1024 * 1024 is 5242880, the number spelled out in remote_file_read. Change both together, or
// local and remote files get different limits.
constexpr std::size_t largest_edited_file = 5 * 1024 * 1024;

// On a remote host: $1 the file of the run's worktree; 3 when it is no plain file (or a link),
// 4 when it is too large to edit.
constexpr std::string_view remote_file_read =
    "[ -f \"$1\" ] && [ ! -L \"$1\" ] || exit 3; [ \"$(wc -c < \"$1\")\" -le 5242880 ] || exit 4; cat -- "
    "\"$1\"";
// Exits 3 for a symbolic link and 0 otherwise, also when nothing exists at the path, so a file the
// run deleted can be written anew.
constexpr std::string_view remote_file_check = "[ -L \"$1\" ] && exit 3; exit 0";

// The database and the runner are references and must outlive the routes that share this struct.
struct DiffStores {
  Database& database;
  TaskRepository tasks;
  AgentRunner& runner;
};

// The task and the latest run of the runner that worked on it.
struct TaskRun {
  Task task;
  RunnerRun run;
};

// The lookup of the task has three outcomes: a store error (500), no such task (404), or the task.
// Only the front entry of the run list is looked at, so a front run without a worktree gives 409
// even if an older run has one. Callers may therefore dereference run.worktree without a test.
Checked<TaskRun> task_run(DiffStores& stores, const ApiRequest& request) {
  auto id = id_parameter(request, "taskId");
  if (!id) return std::unexpected(id.error());
  auto task = stores.tasks.find(*id);
  if (!task) return std::unexpected(ApiResponse::error(500, "STORE_FAILED", task.error()));
  if (!*task) return std::unexpected(not_found("Task"));
  auto runs =
      stores.database.with_connection([&](Connection& connection) { return runs_of_task(connection, *id); });
  if (!runs) return std::unexpected(ApiResponse::error(500, "STORE_FAILED", runs.error()));
  if (runs->empty() || !runs->front().worktree)
    return std::unexpected(
        ApiResponse::error(409, "NO_WORKTREE", "No agent run of this task has a worktree."));
  return TaskRun{**task, runs->front()};
}

// Works on the text alone, since the remote file system cannot be asked from here. Parts are
// compared whole: "src/../a.txt" is refused for its ".." part, while "src/a..b.txt" passes. A NUL
// is refused because it would end the path early once it becomes a command argument.
Result<fs::path> remote_worktree_path(const std::string& worktree, const std::string& path) {
  fs::path relative(path);
  if (path.empty() || relative.is_absolute() || path.find('\0') != std::string::npos ||
      std::ranges::any_of(relative, [](const fs::path& part) { return part == ".." || part == "."; }))
    return failure("The path must name a file inside the run's worktree.");
  return fs::path(worktree) / relative;
}

Checked<RunDiff> diff_of(DiffStores& stores, const TaskRun& found) {
  auto diff = stores.runner.diff(found.run.id);
  if (!diff) return std::unexpected(refused(diff.error()));
  // Moves the diff out, which spares a copy of the whole patch text.
  return std::move(*diff);
}

// The path parameter must name one of the diff's files, and resolve inside the worktree (on a
// remote host: be a relative path without "..", as git names the files of its work tree).
Checked<fs::path> changed_file(const TaskRun& found, const RunDiff& diff, const ApiRequest& request) {
  auto parameter = request.path_parameters.find("path");
  std::string path = parameter == request.path_parameters.end() ? "" : parameter->second;
  // Confinement comes first, so a path that leaves the worktree gets 400 and one that is merely
  // unchanged gets 404.
  Result<fs::path> confined = found.run.remote_host_id ? remote_worktree_path(*found.run.worktree, path)
                                                       : confined_path(*found.run.worktree, path);
  if (!confined) return std::unexpected(bad_request(confined.error(), "INVALID_PATH"));
  // Compares the path as sent, not the resolved one: another spelling of a changed file's path
  // does not match.
  if (std::ranges::none_of(diff.files, [&](const ChangedFile& file) { return file.path == path; }))
    return std::unexpected(
        ApiResponse::error(404, "NOT_IN_DIFF", path + " is not one of the task's changed files."));
  return *confined;
}

Result<ApiResponse> list_files(DiffStores& stores, const ApiRequest& request) {
  auto found = task_run(stores, request);
  if (!found) return found.error();
  auto diff = diff_of(stores, *found);
  if (!diff) return diff.error();
  nlohmann::json files = nlohmann::json::array();
  for (const ChangedFile& file : diff->files)
    files.push_back({{"path", file.path},
                     {"changeType", file.change_type},
                     {"linesAdded", file.lines_added},
                     {"linesRemoved", file.lines_removed}});
  return ApiResponse::json({{"files", files}});
}

Result<ApiResponse> file_diff(DiffStores& stores, const ApiRequest& request) {
  auto found = task_run(stores, request);
  if (!found) return found.error();
  auto diff = diff_of(stores, *found);
  if (!diff) return diff.error();
  auto parameter = request.path_parameters.find("path");
  std::string path = parameter == request.path_parameters.end() ? "" : parameter->second;
  // No confinement is needed here, because the path is only compared with names and used to pick
  // hunks from the patch; the disk is not touched.
  if (std::ranges::none_of(diff->files, [&](const ChangedFile& file) { return file.path == path; }))
    return ApiResponse::error(404, "NOT_IN_DIFF", path + " is not one of the task's changed files.");
  return ApiResponse::json({{"path", path}, {"hunks", file_hunks(diff->patch, path)}});
}

Result<ApiResponse> read_diff_file(DiffStores& stores, const ApiRequest& request) {
  auto found = task_run(stores, request);
  if (!found) return found.error();
  auto diff = diff_of(stores, *found);
  if (!diff) return diff.error();
  auto file = changed_file(*found, *diff, request);
  if (!file) return file.error();
  if (found->run.remote_host_id) {
    auto remote = stores.runner.remote_of(found->run);
    if (!remote) return refused(remote.error());
    // The second "sh" fills $0, so the path arrives as $1. It is passed as an argument and not
    // pasted into the script, so quotes or spaces in a file name are not read as shell code.
    auto read = (*remote)->run({"sh", "-c", std::string(remote_file_read), "sh", file->string()}, 60s);
    if (!read || read->timed_out)
      return ApiResponse::error(502, "REMOTE_READ_FAILED",
                                "The file could not be read on " + (*remote)->label() + ".");
    // Codes 3 and 4 come from remote_file_read itself and mirror the two local refusals below;
    // another non-zero code is a failed read and carries the command's error text.
    if (read->status.code == 3)
      return ApiResponse::error(404, "NOT_FOUND", "The file is not in the worktree (it was deleted).");
    if (read->status.code == 4)
      return ApiResponse::error(413, "FILE_TOO_LARGE", "The file is too large to edit here.");
    if (read->status.code != 0)
      return ApiResponse::error(
          502, "REMOTE_READ_FAILED",
          "The file could not be read on " + (*remote)->label() + ": " + trimmed(read->standard_error));
    return ApiResponse::json(
        {{"path", request.path_parameters.at("path")}, {"content", read->standard_output}});
  }
  // Passing an error code keeps the file system calls from throwing. A deleted file is still
  // listed in the diff, so its absence is an expected case.
  std::error_code error;
  if (!fs::is_regular_file(*file, error))
    return ApiResponse::error(404, "NOT_FOUND", "The file is not in the worktree (it was deleted).");
  if (fs::file_size(*file, error) > largest_edited_file)
    return ApiResponse::error(413, "FILE_TOO_LARGE", "The file is too large to edit here.");
  // Binary mode keeps line endings as they are, so an unchanged text can be written back without
  // altering them.
  std::ifstream in(*file, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return ApiResponse::json({{"path", request.path_parameters.at("path")}, {"content", content.str()}});
}

Result<ApiResponse> write_file(DiffStores& stores, const ApiRequest& request) {
  auto found = task_run(stores, request);
  if (!found) return found.error();
  // Checked before the body is even parsed, so that an edit does not mix with the work of a
  // running agent.
  if (found->task.status == "running")
    return ApiResponse::error(409, "TASK_RUNNING",
                              "The task's agent is still at work; edit its files once it ends.");
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto content = text_field(*body, {"content"}, largest_edited_file);
  if (!content) return content.error();
  // Tests presence, not length: an empty text gets past this line and empties the file.
  if (!*content) return bad_request("content is required.");
  auto diff = diff_of(stores, *found);
  if (!diff) return diff.error();
  auto file = changed_file(*found, *diff, request);
  if (!file) return file.error();
  if (found->run.remote_host_id) {
    auto remote = stores.runner.remote_of(found->run);
    if (!remote) return refused(remote.error());
    auto checked = (*remote)->run({"sh", "-c", std::string(remote_file_check), "sh", file->string()}, 60s);
    if (!checked || checked->timed_out || checked->status.code != 0)
      return ApiResponse::error(500, "WRITE_FAILED", "The file could not be written.");
    if (auto written = (*remote)->write_file(file->string(), **content); !written)
      return ApiResponse::error(502, "WRITE_FAILED", written.error());
  } else {
    std::ofstream out(*file, std::ios::binary | std::ios::trunc);
    out << **content;
    if (!out) return ApiResponse::error(500, "WRITE_FAILED", "The file could not be written.");
  }
  const std::string& path = request.path_parameters.at("path");
  // The file already has its new content at this point. If the worktree or the commit fails, the
  // answer is an error but the edit stays on disk, uncommitted.
  auto git = stores.runner.worktree_git(found->run.id);
  if (!git) return refused(git.error());
  auto committed = git->commit_all("Review edit of " + path);
  if (!committed) return ApiResponse::error(500, "GIT_FAILED", committed.error().message);
  return ApiResponse::json({{"path", path}, {"committed", true}});
}

}  // namespace

std::vector<Route> task_diff_routes(const RouteContext& context) {
  auto stores = std::make_shared<DiffStores>(
      DiffStores{context.database, TaskRepository(context.database), context.runner});
  // Turns a plain handler function into a route callback. Each callback holds its own shared
  // pointer, so the stores live as long as the last route.
  auto handle = [stores](Result<ApiResponse> (*action)(DiffStores&, const ApiRequest&)) {
    return [stores, action](const ApiRequest& request) { return action(*stores, request); };
  };
  return {
      {HttpMethod::get, "/api/tasks/:taskId/diff", handle(list_files)},
      {HttpMethod::get, "/api/tasks/:taskId/diff/:path", handle(file_diff)},
      {HttpMethod::get, "/api/tasks/:taskId/files/:path", handle(read_diff_file)},
      {HttpMethod::put, "/api/tasks/:taskId/files/:path", handle(write_file)},
  };
}

}  // namespace kestrune::sidecar
