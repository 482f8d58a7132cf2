#include "sidecar/routes/agent_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/routes/adapter_detection.h"
#include "sidecar/routes/request_body.h"
#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/pool_limits_repository.h"
#include "sidecar/store/profile_repository.h"
#include "sidecar/store/task_repository.h"
#include "sidecar/store/transcript_repository.h"
#include "sidecar/store/workspace_repository.h"

namespace kestrune::sidecar {

namespace http = boost::beast::http;

namespace {

constexpr std::string_view max_concurrent_key = "maxConcurrent";
constexpr std::string_view max_per_goal_key = "maxPerGoal";

nlohmann::json adapter_health(const DetectedAdapter& adapter) {
  if (!adapter.path) {
    return {{"name", adapter.name}, {"available", false}, {"error", adapter.name + " was not found on PATH"}};
  }
  return {{"name", adapter.name}, {"available", true}, {"source", "path"}};
}

nlohmann::json profile_json(const PipelineProfile& profile) {
  nlohmann::json record = {
      {"id", profile.id}, {"name", profile.name}, {"is_default", profile.is_default ? 1 : 0}};
  for (std::size_t stage = 0; stage < pipeline_stages.size(); ++stage) {
    std::string prefix(pipeline_stages[stage]);
    record[prefix + "_agent"] = profile.stages[stage].agent;
    record[prefix + "_model"] = nullable(profile.stages[stage].model);
  }
  return record;
}

Result<ApiResponse> profile_list(ProfileRepository& profiles) {
  auto list = profiles.list();
  if (!list) return failure(list.error());
  nlohmann::json data = nlohmann::json::array();
  for (const PipelineProfile& profile : *list) data.push_back(profile_json(profile));
  return ApiResponse::json({{"data", data}});
}

nlohmann::json custom_agent_json(const CustomAgent& agent) {
  nlohmann::json stored_capabilities = parsed_or(agent.capabilities_json, nlohmann::json::object());
  nlohmann::json capabilities = nlohmann::json::object();
  for (const char* capability : {"streaming", "resume", "fileEditing", "webSearch"}) {
    auto flag =
        stored_capabilities.is_object() ? stored_capabilities.find(capability) : stored_capabilities.end();
    capabilities[capability] = stored_capabilities.is_object() && flag != stored_capabilities.end() &&
                               flag->is_boolean() && flag->get<bool>();
  }
  nlohmann::json arguments = parsed_or(agent.args_template_json, nlohmann::json::array());
  return {{"id", agent.id},
          {"displayName", agent.display_name},
          {"command", agent.command},
          {"argsTemplate", arguments.is_array() ? arguments : nlohmann::json::array()},
          {"outputFormat", agent.output_format},
          {"contextFile", nullable(agent.context_file)},
          {"healthCheckArgs", parsed_or(agent.health_check_args_json, nullptr)},
          {"capabilities", capabilities},
          {"enabled", agent.enabled}};
}

nlohmann::json agent_run_json(const AgentRun& run) {
  return {{"id", run.id},
          {"adapter", run.adapter},
          {"pipelineRole", run.pipeline_role},
          {"status", run.status},
          {"taskId", nullable(run.task_id)},
          {"taskTitle", run.task_title},
          {"tokensIn", run.tokens_in},
          {"tokensOut", run.tokens_out},
          {"startedAt", run.started_at}};
}

Result<ApiResponse> pool_status(const AgentRunner& runner) {
  PoolCounts counts = runner.counts();
  nlohmann::json active_tasks = nlohmann::json::array();
  for (const std::string& adapter : counts.active_adapters) active_tasks.push_back({{"adapter", adapter}});
  return ApiResponse::json({{"active", counts.active},
                            {"queued", counts.queued},
                            {"maxConcurrent", counts.limits.max_concurrent},
                            {"adapterLimits", nlohmann::json::object()},
                            {"activeTasks", active_tasks},
                            {"max_concurrent", counts.limits.max_concurrent},
                            {"max_per_goal", counts.limits.max_per_goal}});
}

// A pool limit of the body: absent, or a whole number from 1 to `largest`. Null is refused rather
// than taken as absent, since the page sends null for a field left without a number.
Checked<std::optional<int>> pool_limit(const nlohmann::json& body, std::string_view key, int largest) {
  auto found = body.find(key);
  if (found != body.end() && found->is_null()) {
    return std::unexpected(
        bad_request(std::string(key) + " must be a whole number from 1 to " + std::to_string(largest) + ".",
                    "INVALID_SETTING"));
  }
  auto value = integer_field(body, {key}, 1, largest);
  if (!value) return std::unexpected(value.error());
  if (!*value) return std::nullopt;
  return static_cast<int>(**value);
}

Result<ApiResponse> change_pool_limits(const AgentRunner& runner, PoolLimitsRepository& pool,
                                       const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  if (body->empty()) return bad_request("Give maxConcurrent or maxPerGoal.");
  for (const auto& [key, value] : body->items()) {
    if (key != max_concurrent_key && key != max_per_goal_key)
      return bad_request("Unknown pool setting: " + key + ".", "UNKNOWN_SETTING");
  }
  auto max_concurrent = pool_limit(*body, max_concurrent_key, largest_max_concurrent);
  if (!max_concurrent) return max_concurrent.error();
  auto max_per_goal = pool_limit(*body, max_per_goal_key, largest_max_per_goal);
  if (!max_per_goal) return max_per_goal.error();
  if (auto changed = pool.change(*max_concurrent, *max_per_goal); !changed) return failure(changed.error());
  return pool_status(runner);
}

}  // namespace

std::vector<Route> agent_routes(const RouteContext& context) {
  auto detector = std::make_shared<AdapterDetector>();
  auto profiles = std::make_shared<ProfileRepository>(context.database);
  auto tasks = std::make_shared<TaskRepository>(context.database);
  auto workspaces = std::make_shared<WorkspaceRepository>(context.database);
  auto runs = std::make_shared<AgentRunRepository>(context.database);
  auto pool = std::make_shared<PoolLimitsRepository>(context.database);
  auto transcripts = std::make_shared<TranscriptRepository>(context.database);
  AgentRunner* runner = &context.runner;
  return {
      {http::verb::get, "/api/agents",
       [runs](const ApiRequest& request) -> Result<ApiResponse> {
         auto task = id_query(request, "taskId");
         if (!task) return task.error();
         auto limit = limit_query(request, 100, 500);
         if (!limit) return limit.error();
         auto list = runs->list({*task, *limit});
         if (!list) return failure(list.error());
         nlohmann::json data = nlohmann::json::array();
         for (const AgentRun& run : *list) data.push_back(agent_run_json(run));
         return ApiResponse::json({{"data", data}});
       }},
      {http::verb::get, "/api/adapters/health",
       [detector](const ApiRequest& request) -> Result<ApiResponse> {
         auto force = request.query.find("force");
         bool fresh = force != request.query.end() && force->second == "1";
         nlohmann::json adapters = nlohmann::json::array();
         for (const DetectedAdapter& adapter : detector->adapters(fresh))
           adapters.push_back(adapter_health(adapter));
         return ApiResponse::json({{"adapters", adapters}});
       }},
      {http::verb::get, "/api/adapters/paths",
       [detector](const ApiRequest&) -> Result<ApiResponse> {
         nlohmann::json paths = nlohmann::json::object();
         for (const DetectedAdapter& adapter : detector->adapters(false)) {
           if (adapter.path) paths[adapter.name] = *adapter.path;
         }
         return ApiResponse::json({{"paths", paths}});
       }},
      {http::verb::get, "/api/adapters/usage",
       [tasks](const ApiRequest&) -> Result<ApiResponse> {
         auto usage = tasks->usage_by_adapter();
         if (!usage) return failure(usage.error());
         nlohmann::json adapters = nlohmann::json::array();
         for (const AdapterUsage& entry : *usage) {
           adapters.push_back({{"adapter", entry.adapter},
                               {"totalTokens", entry.total_tokens},
                               {"runs", entry.runs},
                               {"rateLimited", false}});
         }
         return ApiResponse::json({{"adapters", adapters}});
       }},
      {http::verb::get, "/api/profiles",
       [profiles](const ApiRequest&) { return profile_list(*profiles); }},
      {http::verb::get, "/api/pipeline-profiles",
       [profiles](const ApiRequest&) { return profile_list(*profiles); }},
      {http::verb::get, "/api/agents/:runId/transcript",
       [transcripts](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "runId");
         if (!id) return id.error();
         auto limit = limit_query(request, 500, 5000);
         if (!limit) return limit.error();
         auto messages = transcripts->latest(*id, *limit);
         if (!messages) return failure(messages.error());
         nlohmann::json data = nlohmann::json::array();
         for (const TranscriptMessage& message : *messages) {
           data.push_back({{"id", std::to_string(message.id)},
                           {"role", message.role},
                           {"content", message.content},
                           {"ts", message.ts}});
         }
         return ApiResponse::json({{"data", data}});
       }},
      {http::verb::get, "/api/adapters/available",
       [detector, workspaces](const ApiRequest&) -> Result<ApiResponse> {
         nlohmann::json available = nlohmann::json::array();
         for (const DetectedAdapter& adapter : detector->adapters(false)) {
           if (adapter.path) available.push_back(adapter.name);
         }
         auto agents = workspaces->custom_agents();
         if (!agents) return failure(agents.error());
         for (const CustomAgent& agent : *agents) {
           if (agent.enabled) available.push_back(agent.id);
         }
         return ApiResponse::json({{"available", available}});
       }},
      // Every run gets a goal's images as files named in its prompt, the demo agent's runs too.
      {http::verb::get, "/api/adapters/vision",
       [](const ApiRequest&) -> Result<ApiResponse> { return ApiResponse::json({{"visionAvailable", true}}); }},
      {http::verb::get, "/api/pool/status",
       [runner](const ApiRequest&) { return pool_status(*runner); }},
      {http::verb::patch, "/api/pool/config",
       [runner, pool](const ApiRequest& request) { return change_pool_limits(*runner, *pool, request); }},
      {http::verb::get, "/api/pool/ttb",
       [tasks, runner](const ApiRequest&) -> Result<ApiResponse> {
         auto work = tasks->remaining_work();
         if (!work) return failure(work.error());
         // The estimate: the average length of the runs agents have finished, times the tasks of
         // goals under way still to do, spread over the pool's slots. Without a finished run or
         // without work left there is nothing to estimate from, and the field is left out.
         nlohmann::json answer = nlohmann::json::object();
         const std::int64_t pool_slots = std::max(1, runner->counts().limits.max_concurrent);
         if (work->average_run_ms && work->tasks_to_do > 0)
           answer["totalRemainingMs"] =
               (*work->average_run_ms * work->tasks_to_do + pool_slots / 2) / pool_slots;
         return ApiResponse::json(answer);
       }},
      {http::verb::get, "/api/agents/custom",
       [workspaces](const ApiRequest&) -> Result<ApiResponse> {
         auto agents = workspaces->custom_agents();
         if (!agents) return failure(agents.error());
         nlohmann::json data = nlohmann::json::array();
         for (const CustomAgent& agent : *agents) data.push_back(custom_agent_json(agent));
         return ApiResponse::json({{"data", data}});
       }},
  };
}

}  // namespace kestrune::sidecar
