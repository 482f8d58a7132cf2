#include "sidecar/routes/mission_routes.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/routes/image_form.h"
#include "sidecar/routes/live_events.h"
#include "sidecar/routes/request_body.h"
#include "sidecar/store/mission_repository.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

namespace http = boost::beast::http;

namespace {

constexpr std::int64_t largest_page = 500;
constexpr std::size_t most_attachments = 100;
constexpr std::size_t longest_attachment_path = 4096;

const std::initializer_list<std::string_view> mission_statuses = {"running", "complete", "failed", "stopped"};
const std::initializer_list<std::string_view> mission_modes = {"standard", "research", "audit", "plan"};

nlohmann::json cost_estimate(const Mission& mission) {
  nlohmann::json cost = parsed_or(mission.cost_estimate_json, nullptr);
  return cost.is_object() ? cost : nlohmann::json(nullptr);
}

// The record as stored, snake_case.
nlohmann::json mission_json(const Mission& mission) {
  return {{"id", mission.id},
          {"intent", mission.intent},
          {"intent_class", nullable(mission.intent_class)},
          {"assigned_adapter", mission.assigned_adapter},
          {"assigned_model", nullable(mission.assigned_model)},
          {"mode", mission.mode},
          {"status", mission.status},
          {"auto_model", mission.auto_model},
          {"optimization_strategy", mission.optimization_strategy},
          {"token_budget", mission.token_budget},
          {"attachments", parsed_or(mission.attachments_json, nlohmann::json::array())},
          {"result_summary", nullable(mission.result_summary)},
          {"result_content", nullable(mission.result_content)},
          {"result_type", nullable(mission.result_type)},
          {"key_findings", mission.key_findings},
          {"tokens_in", mission.tokens_in},
          {"tokens_out", mission.tokens_out},
          {"duration_ms", mission.duration_ms},
          {"created_at", mission.created_at},
          {"completed_at", nullable(mission.completed_at)},
          {"pattern_group", nullable(mission.pattern_group)},
          {"promoted_to_goal_id", nullable(mission.promoted_to_goal_id)},
          {"mission_file_exported_at", nullable(mission.mission_file_exported_at)},
          {"mission_file_path", nullable(mission.mission_file_path)},
          {"sandbox_write", mission.sandbox_write},
          {"context_inherited", mission.context_inherited},
          {"project_id", nullable(mission.project_id)},
          {"cost_estimate", cost_estimate(mission)}};
}

// List entries are read two ways: by the stored keys (restoring running missions) and in the
// page's camelCase form (recent missions, the vault), so each carries both.
nlohmann::json mission_list_item(const Mission& mission) {
  nlohmann::json item = mission_json(mission);
  nlohmann::json findings = parsed_or(mission.key_findings, nlohmann::json::array());
  nlohmann::json cost = cost_estimate(mission);
  item.update(
      {{"intentClass", nullable(mission.intent_class)},
       {"adapter", mission.assigned_adapter},
       {"model", nullable(mission.assigned_model)},
       {"resultSummary", mission.result_summary.value_or("")},
       {"resultContent", mission.result_content.value_or("")},
       {"resultType", mission.result_type.value_or("text")},
       {"keyFindings", findings.is_array() ? findings : nlohmann::json::array()},
       {"tokensIn", mission.tokens_in},
       {"tokensOut", mission.tokens_out},
       {"durationMs", mission.duration_ms},
       {"createdAt", mission.created_at},
       {"completedAt", mission.completed_at.value_or("")},
       {"patternGroup", nullable(mission.pattern_group)},
       {"promotedToGoalId", nullable(mission.promoted_to_goal_id)},
       {"missionFileExportedAt", nullable(mission.mission_file_exported_at)},
       {"missionFilePath", nullable(mission.mission_file_path)},
       {"sandboxWrite", mission.sandbox_write},
       {"contextInherited", mission.context_inherited},
       {"projectId", nullable(mission.project_id)},
       {"costEstimate", cost.is_object() ? nlohmann::json{{"inputCost", cost.value("input_cost", 0.0)},
                                                          {"outputCost", cost.value("output_cost", 0.0)},
                                                          {"totalCost", cost.value("total_cost", 0.0)},
                                                          {"formatted", cost.value("formatted", "")}}
                                         : nlohmann::json(nullptr)}});
  return item;
}

Checked<std::string> attachments(const nlohmann::json& body) {
  const nlohmann::json* field = find_field(body, {"attachments"});
  if (field == nullptr) return "[]";
  bool paths = field->is_array() && field->size() <= most_attachments &&
               std::ranges::all_of(*field, [](const nlohmann::json& path) {
                 return path.is_string() && !path.get_ref<const std::string&>().empty() &&
                        path.get_ref<const std::string&>().size() <= longest_attachment_path;
               });
  if (!paths) return std::unexpected(bad_request("attachments must be a list of file paths."));
  return dump_json(*field);
}

struct MissionStores {
  MissionRepository missions;
  ProjectRepository projects;
  WebSocketHub& events;
};

Result<ApiResponse> launch_mission(MissionStores& stores, const ApiRequest& request) {
  auto form = read_image_form(request);
  if (!form) return form.error();
  const nlohmann::json& body = form->payload;

  auto intent = text_field(body, {"intent"}, 100000);
  if (!intent) return intent.error();
  auto mode = choice_field(body, {"mode"}, mission_modes);
  if (!mode) return mode.error();
  auto context = boolean_field(body, {"contextInherit", "contextInherited", "context_inherited"});
  if (!context) return context.error();
  auto sandbox_write = boolean_field(body, {"sandboxWrite", "sandbox_write"});
  if (!sandbox_write) return sandbox_write.error();
  auto auto_model = boolean_field(body, {"autoModel", "auto_model"});
  if (!auto_model) return auto_model.error();
  auto strategy =
      choice_field(body, {"optimizationStrategy", "optimization_strategy"}, {"auto", "quality", "efficient"});
  if (!strategy) return strategy.error();
  auto adapter = text_field(body, {"adapter"}, 200);
  if (!adapter) return adapter.error();
  auto model = text_field(body, {"model"}, 200);
  if (!model) return model.error();
  auto budget = integer_field(body, {"tokenBudget", "token_budget"}, 0, 1'000'000'000);
  if (!budget) return budget.error();
  auto project = id_field(body, {"projectId", "project_id"});
  if (!project) return project.error();
  auto attached = attachments(body);
  if (!attached) return attached.error();

  NewMission mission;
  mission.intent = trimmed(intent->value_or(""));
  if (mission.intent.empty()) return bad_request("The mission needs an intent.");
  mission.mode = mode->value_or("standard");
  mission.context_inherited = context->value_or(false);
  mission.sandbox_write = sandbox_write->value_or(false);
  // Naming an adapter is the manual choice; without one the server picks.
  std::string named_adapter = trimmed(adapter->value_or(""));
  mission.auto_model = auto_model->value_or(named_adapter.empty());
  mission.optimization_strategy = strategy->value_or("auto");
  mission.assigned_adapter = named_adapter.empty() ? "claude" : named_adapter;
  if (std::string chosen_model = trimmed(model->value_or("")); !chosen_model.empty())
    mission.assigned_model = chosen_model;
  mission.token_budget = budget->value_or(0);
  mission.project_id = *project;
  mission.attachments_json = *attached;
  if (mission.attachments_json != "[]" && !mission.project_id)
    return bad_request("Attachments need the project they belong to (projectId).");
  for (UploadedImage& image : form->images)
    mission.images.push_back({std::move(image.media_type), std::move(image.bytes)});

  if (mission.project_id) {
    auto known = stores.projects.find(*mission.project_id);
    if (!known) return failure(known.error());
    if (!*known) return bad_request("There is no project " + *mission.project_id + ".");
  }
  auto created = stores.missions.create(mission);
  if (!created) return failure(created.error());
  stores.events.broadcast(live_events::agent_started(created->id, created->assigned_adapter, std::nullopt));
  nlohmann::json answer = mission_json(*created);
  answer["assignedAdapter"] = created->assigned_adapter;
  return ApiResponse::json(answer, 201);
}

Result<ApiResponse> list_missions(MissionStores& stores, const ApiRequest& request) {
  auto limit = limit_query(request, 50, largest_page);
  if (!limit) return limit.error();
  auto status = choice_query(request, "status", mission_statuses);
  if (!status) return status.error();
  auto page = stores.missions.list({*status, *limit});
  if (!page) return failure(page.error());
  nlohmann::json data = nlohmann::json::array();
  for (const Mission& mission : page->records) data.push_back(mission_list_item(mission));
  return ApiResponse::json({{"data", data}, {"total", page->total}});
}

Result<ApiResponse> stop_mission(MissionStores& stores, const ApiRequest& request) {
  auto id = id_parameter(request, "missionId");
  if (!id) return id.error();
  auto mission = stores.missions.find(*id);
  if (!mission) return failure(mission.error());
  if (!*mission) return not_found("Mission");
  if ((*mission)->status != "running")
    return ApiResponse::error(409, "MISSION_FINISHED", "The mission has already ended.");
  auto stopped = stores.missions.finish(*id, "stopped");
  if (!stopped) return failure(stopped.error());
  if (!*stopped) return not_found("Mission");
  stores.events.broadcast(live_events::agent_error(*id, "Mission stopped by user"));
  return ApiResponse::json(mission_json(**stopped));
}

}  // namespace

std::vector<Route> mission_routes(const RouteContext& context) {
  auto stores = std::make_shared<MissionStores>(MissionRepository(context.database),
                                                ProjectRepository(context.database), context.events);
  return {
      {http::verb::post, "/api/missions",
       [stores](const ApiRequest& request) { return launch_mission(*stores, request); }, true,
       image_form_body_limit},
      {http::verb::get, "/api/missions",
       [stores](const ApiRequest& request) { return list_missions(*stores, request); }},
      {http::verb::get, "/api/missions/:missionId",
       [stores](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "missionId");
         if (!id) return id.error();
         auto mission = stores->missions.find(*id);
         if (!mission) return failure(mission.error());
         if (!*mission) return not_found("Mission");
         return ApiResponse::json(mission_json(**mission));
       }},
      {http::verb::post, "/api/missions/:missionId/stop",
       [stores](const ApiRequest& request) { return stop_mission(*stores, request); }},
  };
}

}  // namespace kestrune::sidecar
