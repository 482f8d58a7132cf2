/*
 * Serves the runner's replay files read-only: one route lists their ids, the other reads the file
 * of one id and returns it as parsed JSON. Both handlers keep their own copy of the data folder's
 * path, taken when the routes are built.
 */
#include "sidecar/routes/replay_routes.h"

#include <nlohmann/json.hpp>

#include "sidecar/http/request_body.h"
#include "sidecar/runs/task_replay.h"

namespace kestrune::sidecar {

std::vector<Route> replay_routes(const RouteContext& context) {
  std::filesystem::path data_folder = context.runner.settings().data_folder;
  return {
      {HttpMethod::get, "/api/replay",
       [data_folder](const ApiRequest&) -> Result<ApiResponse> {
         nlohmann::json data = nlohmann::json::array();
         for (const std::string& id : replay_ids(data_folder)) data.push_back({{"id", id}});
         return ApiResponse::json({{"data", data}});
       }},
      {HttpMethod::get, "/api/replay/:replayId",
       [data_folder](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "replayId");
         if (!id) return id.error();
         auto replay = read_replay(data_folder, *id);
         if (!replay) return failure(replay.error());
         if (!*replay) return not_found("Replay");
         // With exceptions turned off, the parser marks bad text as discarded instead of throwing,
         // so a damaged file ends in a failure answer.
         nlohmann::json parsed = nlohmann::json::parse(**replay, nullptr, false);
         if (parsed.is_discarded()) return failure("The replay file of " + *id + " is not JSON.");
         return ApiResponse::json(parsed);
       }},
  };
}

}  // namespace kestrune::sidecar
