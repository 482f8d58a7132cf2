#include "sidecar/routes/agent_routes.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/routes/adapter_detection.h"
#include "sidecar/routes/request_body.h"
#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/custom_agent_repository.h"
#include "sidecar/store/profile_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/task_repository.h"

namespace kestrune::sidecar {

namespace http = boost::beast::http;

namespace {

// The stand-in keeps no pool settings of its own; these are the limits the settings view shows.
constexpr int pool_slots = 5;
constexpr int agents_per_goal = 3;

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

constexpr std::size_t longest_profile_name = 100;
constexpr std::size_t longest_model_id = 200;

// "spec_reviewer" and "Agent" give "specReviewerAgent": the key a change request uses.
std::string request_key(std::string_view stage, std::string_view ending) {
  std::string key;
  bool upper = false;
  for (char c : stage) {
    if (c == '_') {
      upper = true;
      continue;
    }
    key += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
    upper = false;
  }
  return key + std::string(ending);
}

std::optional<StageChange> stage_key(std::string_view key) {
  for (std::size_t stage = 0; stage < pipeline_stages.size(); ++stage) {
    if (key == request_key(pipeline_stages[stage], "Agent")) return StageChange{stage, false, std::nullopt};
    if (key == request_key(pipeline_stages[stage], "Model")) return StageChange{stage, true, std::nullopt};
  }
  return std::nullopt;
}

// A local CLI, a cloud model ("cloud:" and its id) or a registered custom agent.
Result<bool> is_known_agent(CustomAgentRepository& agents, std::string_view agent) {
  if (is_local_adapter(agent)) return true;
  if (agent.starts_with("cloud:")) return is_plain_id(agent.substr(6));
  if (!is_plain_id(agent)) return false;
  auto found = agents.find(agent);
  if (!found) return failure(found.error());
  return found->has_value();
}

Result<ApiResponse> change_profile(ProfileRepository& profiles, CustomAgentRepository& agents,
                                   const ApiRequest& request) {
  auto id = id_parameter(request, "profileId");
  if (!id) return id.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  if (body->empty()) return bad_request("Name at least one stage's agent or model.", "INVALID_PROFILE");

  std::vector<StageChange> changes;
  for (const auto& [key, value] : body->items()) {
    auto change = stage_key(key);
    if (!change) return bad_request("Unknown profile key: " + key + ".", "INVALID_PROFILE");
    if (change->model) {
      if (!value.is_null()) {
        bool fits = value.is_string() && !value.get_ref<const std::string&>().empty() &&
                    value.get_ref<const std::string&>().size() <= longest_model_id &&
                    std::ranges::none_of(value.get_ref<const std::string&>(),
                                         [](char c) { return static_cast<unsigned char>(c) < 0x20; });
        if (!fits) return bad_request(key + " must be a model id or null.", "INVALID_PROFILE");
        change->value = value.get<std::string>();
      }
    } else {
      if (!value.is_string()) return bad_request(key + " must name an agent.", "INVALID_PROFILE");
      auto known = is_known_agent(agents, value.get_ref<const std::string&>());
      if (!known) return failure(known.error());
      if (!*known) {
        return bad_request(key + " must be claude, gemini, codex, a cloud: model or a custom agent's id.",
                           "UNKNOWN_AGENT");
      }
      change->value = value.get<std::string>();
    }
    changes.push_back(std::move(*change));
  }
  auto updated = profiles.update(*id, changes);
  if (!updated) return failure(updated.error());
  if (!*updated) return not_found("Profile");
  auto profile = profiles.find(*id);
  if (!profile) return failure(profile.error());
  if (!*profile) return not_found("Profile");
  return ApiResponse::json(profile_json(**profile));
}

nlohmann::json agent_run_json(const AgentRun& run) {
  return {{"id", run.id},
          {"adapter", run.adapter},
          {"pipelineRole", run.pipeline_role},
          {"status", run.status},
          {"taskId", run.task_id},
          {"taskTitle", run.task_title},
          {"tokensIn", run.tokens_in},
          {"tokensOut", run.tokens_out},
          {"startedAt", run.started_at}};
}

}  // namespace

std::vector<Route> agent_routes(const RouteContext& context) {
  auto profiles = std::make_shared<ProfileRepository>(context.database);
  auto tasks = std::make_shared<TaskRepository>(context.database);
  auto agents = std::make_shared<CustomAgentRepository>(context.database);
  auto runs = std::make_shared<AgentRunRepository>(context.database);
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
       [profiles](const ApiRequest&) -> Result<ApiResponse> {
         auto list = profiles->list();
         if (!list) return failure(list.error());
         nlohmann::json data = nlohmann::json::array();
         for (const PipelineProfile& profile : *list) data.push_back(profile_json(profile));
         return ApiResponse::json({{"data", data}});
       }},
      {http::verb::post, "/api/profiles",
       [profiles](const ApiRequest& request) -> Result<ApiResponse> {
         auto body = json_object_body(request);
         if (!body) return body.error();
         auto name = body->find("name");
         std::string text = name != body->end() && name->is_string() ? trimmed(name->get_ref<const std::string&>()) : "";
         std::size_t length = character_count(text);
         if (length == 0 || length > longest_profile_name)
           return bad_request("name must be 1 to 100 characters.", "INVALID_PROFILE");
         auto profile = profiles->create(text);
         if (!profile) return failure(profile.error());
         return ApiResponse::json(profile_json(*profile), 201);
       }},
      {http::verb::post, "/api/profiles/:profileId/set-default",
       [profiles](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "profileId");
         if (!id) return id.error();
         auto changed = profiles->set_default(*id);
         if (!changed) return failure(changed.error());
         if (!*changed) return not_found("Profile");
         return ApiResponse::json({{"ok", true}});
       }},
      {http::verb::patch, "/api/profiles/:profileId",
       [profiles, agents](const ApiRequest& request) { return change_profile(*profiles, *agents, request); }},
      {http::verb::get, "/api/pool/status",
       [tasks](const ApiRequest&) -> Result<ApiResponse> {
         auto running = tasks->running_adapters();
         if (!running) return failure(running.error());
         nlohmann::json active_tasks = nlohmann::json::array();
         for (const std::string& adapter : *running) active_tasks.push_back({{"adapter", adapter}});
         // Nothing waits for a slot: the stand-in starts no agent runs of its own.
         return ApiResponse::json({{"active", running->size()},
                                   {"queued", 0},
                                   {"maxConcurrent", pool_slots},
                                   {"adapterLimits", nlohmann::json::object()},
                                   {"activeTasks", active_tasks},
                                   {"max_concurrent", pool_slots},
                                   {"max_per_goal", agents_per_goal}});
       }},
      {http::verb::get, "/api/pool/ttb",
       [tasks](const ApiRequest&) -> Result<ApiResponse> {
         auto work = tasks->remaining_work();
         if (!work) return failure(work.error());
         // The estimate: the average length of the runs agents have finished, times the tasks of
         // goals under way still to do, spread over the pool's slots. Without a finished run or
         // without work left there is nothing to estimate from, and the field is left out.
         nlohmann::json answer = nlohmann::json::object();
         if (work->average_run_ms && work->tasks_to_do > 0)
           answer["totalRemainingMs"] =
               (*work->average_run_ms * work->tasks_to_do + pool_slots / 2) / pool_slots;
         return ApiResponse::json(answer);
       }},
  };
}

}  // namespace kestrune::sidecar
