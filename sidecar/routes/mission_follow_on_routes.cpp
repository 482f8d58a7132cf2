/*
 * Serves what can be done around a mission besides running it: a completed mission becomes a
 * Markdown file, a plan or a goal, a text gets a suggested adapter and mode, and the model
 * catalogue is listed. The three handlers that work on a mission start with complete_mission,
 * which loads the record and turns away one that has not completed. The routes share one
 * FollowOnStores through a shared pointer, so promotions arriving in different requests meet the
 * same mutex. What a handler makes is stored before it is broadcast or answered.
 */
#include "sidecar/routes/mission_follow_on_routes.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>

#include "common/untrusted_json.h"
#include "sidecar/agents/adapter_detection.h"
#include "sidecar/events/live_events.h"
#include "sidecar/http/request_body.h"
#include "sidecar/http/websocket_hub.h"
#include "sidecar/missions/mission_follow_on.h"
#include "sidecar/pipeline/goal_pipeline.h"
#include "sidecar/routes/mission_routes.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/goal_repository.h"
#include "sidecar/store/mission_repository.h"
#include "sidecar/store/plan_repository.h"
#include "sidecar/store/profile_repository.h"
#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

// The same figure launch_mission passes as the limit of its intent, so a text that may be launched
// may also be classified; change the two together.
constexpr std::size_t longest_classified_intent = 100000;
// Counted in bytes, since title_of compares it with std::string::size(); a title in a multi-byte
// script holds fewer characters.
constexpr std::size_t longest_title = 200;

// The database, event hub, runner and pipeline are references, so they must outlive the routes;
// the repositories are held by value. The mutex makes the struct impossible to copy or move, which
// is why it is built in place and shared by pointer.
struct FollowOnStores {
  Database& database;
  MissionRepository missions;
  PlanRepository plans;
  GoalRepository goals;
  WebSocketHub& events;
  AgentRunner& runner;
  GoalPipeline& pipeline;
  // One promotion at a time, so two quick presses make one goal.
  std::mutex promoting;
};

// The first line of the request, cut at a character boundary.
std::string title_of(const std::string& intent) {
  // Without a newline find gives npos and substr takes the whole text. Trimming also drops the
  // carriage return of a CRLF line end.
  std::string title = trimmed(intent.substr(0, intent.find('\n')));
  if (title.size() <= longest_title) return title;
  // Continuation bytes of UTF-8 look like 10xxxxxx, so the cut moves back until it stands on the
  // first byte of a character. With a two-byte character at bytes 199 and 200, title[200] is a
  // continuation byte, the cut becomes 199 and the whole character is left out.
  std::size_t cut = longest_title;
  while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) --cut;
  return title.substr(0, cut);
}

// The common gate of export, plan and promotion. The error side holds a finished ApiResponse that
// callers return as it is: the refusal of a bad id, 500 when the store fails, not found, or 409
// for a mission in another status.
Checked<Mission> complete_mission(FollowOnStores& stores, const ApiRequest& request) {
  auto id = id_parameter(request, "missionId");
  if (!id) return std::unexpected(id.error());
  auto mission = stores.missions.find(*id);
  if (!mission) return std::unexpected(ApiResponse::error(500, "STORE_FAILED", mission.error()));
  if (!*mission) return std::unexpected(not_found("Mission"));
  // The outer result tells whether the lookup worked and the inner optional whether there is a
  // record, so both must be checked before the status is read.
  if ((*mission)->status != "complete")
    return std::unexpected(ApiResponse::error(409, "MISSION_NOT_COMPLETE", "The mission has not completed."));
  return std::move(**mission);
}

Result<ApiResponse> classify(FollowOnStores& stores, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto intent = text_field(*body, {"intent"}, longest_classified_intent);
  if (!intent) return intent.error();
  // An absent intent and one of blanks only are refused alike. After this line the optional is
  // known to hold a value, which the double dereference below depends on.
  if (trimmed(intent->value_or("")).empty()) return bad_request("The classification needs an intent.");
  auto installed = installed_agents(stores.database, stores.runner.settings().search_path);
  if (!installed) return failure(installed.error());
  MissionClassification found = classify_intent(**intent, *installed);
  return ApiResponse::json({{"recommendedAdapter", found.recommended_adapter},
                            {"recommendedMode", found.recommended_mode},
                            {"reasoning", found.reasoning},
                            {"confidence", found.confidence}});
}

// The catalogue's entries for installed agents, each model with the four texts it is shown by.
Result<ApiResponse> models(FollowOnStores& stores) {
  // Stays an empty array when the file is missing, is no JSON object or has no adapters list, so
  // these cases answer an empty catalogue and not an error. Only a failed lookup of the installed
  // agents is an error.
  nlohmann::json adapters = nlohmann::json::array();
  // Read again on each request, so an edited catalogue shows without a restart.
  std::ifstream file(stores.runner.settings().data_folder / model_catalog_file);
  if (!file) return ApiResponse::json({{"adapters", adapters}});
  std::stringstream written;
  written << file.rdbuf();
  nlohmann::json catalog = parse_untrusted_json(written.str());
  const nlohmann::json* entries = catalog.is_object() ? find_field(catalog, {"adapters"}) : nullptr;
  if (entries == nullptr || !entries->is_array()) return ApiResponse::json({{"adapters", adapters}});
  auto installed = installed_agents(stores.database, stores.runner.settings().search_path);
  if (!installed) return failure(installed.error());
  for (const nlohmann::json& entry : *entries) {
    // Malformed entries are skipped one by one, so a single bad entry does not hide the rest. The
    // type check must come before get_ref, which throws on a value that is not a string.
    if (!entry.is_object() || !entry.contains("adapter") || !entry["adapter"].is_string()) continue;
    const std::string& adapter = entry["adapter"].get_ref<const std::string&>();
    if (std::ranges::find(*installed, adapter) == installed->end()) continue;
    nlohmann::json models = nlohmann::json::array();
    for (const nlohmann::json& model : entry.value("models", nlohmann::json::array())) {
      if (!model.is_object() || !model.contains("id") || !model["id"].is_string()) continue;
      auto text = [&](const char* key) {
        return model.contains(key) && model[key].is_string() ? model[key].get<std::string>() : std::string();
      };
      // A model without a name is shown by its id; a missing description or tier becomes an empty
      // text, so the keys are present for each model.
      std::string name = text("name");
      models.push_back({{"id", model["id"]},
                        {"name", name.empty() ? model["id"].get<std::string>() : name},
                        {"description", text("description")},
                        {"tier", text("tier")}});
    }
    adapters.push_back({{"adapter", adapter}, {"models", models}});
  }
  return ApiResponse::json({{"adapters", adapters}});
}

// Writes the mission to a partial file, renames it to its final name and only then records the
// path, so the record never points to a half-written export. A repeated export replaces the
// earlier file.
Result<ApiResponse> export_mission(FollowOnStores& stores, const ApiRequest& request) {
  auto mission = complete_mission(stores, request);
  if (!mission) return mission.error();
  fs::path folder = stores.runner.settings().data_folder / "missions";
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) return failure("Cannot make the missions folder: " + error.message());
  // The stored id names the file: it comes from the record, never from the request.
  fs::path file = folder / (mission->id + ".md");
  // It lies in the same folder as the final file, so the rename stays within one file system and
  // does not turn into a copy.
  fs::path partial = folder / (mission->id + ".md.partial");
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << mission_markdown(*mission);
    // Closing flushes what is still buffered, so a full disk may show only here; the stream is
    // therefore checked after the close and before the rename.
    out.close();
    if (!out) return failure("Cannot write the mission file " + partial.string() + ".");
  }
  fs::rename(partial, file, error);
  if (error) return failure("Cannot save the mission file: " + error.message());
  auto recorded = stores.missions.record_export(mission->id, file.string(), now_iso8601());
  if (!recorded) return failure(recorded.error());
  if (!*recorded) return not_found("Mission");
  return ApiResponse::json(mission_json(**recorded));
}

Result<ApiResponse> plan_from_mission(FollowOnStores& stores, const ApiRequest& request) {
  auto mission = complete_mission(stores, request);
  if (!mission) return mission.error();
  // A mission without result content is read as an empty text.
  auto steps = plan_steps(mission->result_content.value_or(""));
  if (steps.empty())
    return ApiResponse::error(422, "NO_PLAN_STEPS", "The mission result has no numbered or bulleted steps.");
  auto plan = stores.plans.create("Plan: " + title_of(mission->intent), steps);
  if (!plan) return failure(plan.error());
  return ApiResponse::json({{"planId", plan->id}}, 201);
}

// Makes a goal of the mission, or answers the goal it already became. The mission's link to the
// goal is what makes a repeated call harmless, so it is read and written under one lock.
Result<ApiResponse> promote_mission(FollowOnStores& stores, const ApiRequest& request) {
  auto mission = complete_mission(stores, request);
  if (!mission) return mission.error();
  std::lock_guard lock(stores.promoting);
  // The first read happened before the lock and may be out of date. If two presses both pass
  // complete_mission, the second waits here, then finds the goal id the first one recorded and
  // answers it without making another goal.
  auto current = stores.missions.find(mission->id);
  if (!current) return failure(current.error());
  if (!*current) return not_found("Mission");
  if ((*current)->promoted_to_goal_id)
    return ApiResponse::json({{"goalId", *(*current)->promoted_to_goal_id}});

  NewGoal goal;
  goal.title = title_of(mission->intent);
  goal.description = mission->intent;
  if (std::string summary = mission->result_summary.value_or(""); !summary.empty())
    goal.description += "\n\nFrom the mission's result: " + summary;
  goal.project_id = mission->project_id;
  goal.pipeline_profile_id = std::string(default_profile_id);
  goal.target_branch = "main";
  goal.optimization_strategy = "auto";
  auto created = stores.goals.create(goal);
  if (!created) return failure(created.error());
  // Must happen before the lock is released, because the next promotion of this mission looks for
  // this id.
  auto recorded = stores.missions.record_promotion(mission->id, created->id);
  if (!recorded) return failure(recorded.error());
  stores.events.broadcast(live_events::goal_stage_changed(*created));
  // A promoted goal goes to work at once; a refused start (a folder that is no repository) leaves
  // it waiting for Start on its page, and the answer says why.
  nlohmann::json answer = {{"goalId", created->id}};
  // The goal exists by now, so a refused start does not change the 201; it only adds startError to
  // the answer.
  if (auto started = stores.pipeline.start(created->id); !started)
    answer["startError"] = started.error().message;
  return ApiResponse::json(answer, 201);
}

}  // namespace

// Each handler copies the shared pointer, which keeps the stores alive as long as any of the
// routes.
std::vector<Route> mission_follow_on_routes(const RouteContext& context) {
  auto stores = std::make_shared<FollowOnStores>(
      context.database, MissionRepository(context.database), PlanRepository(context.database),
      GoalRepository(context.database), context.events, context.runner, context.pipeline);
  return {
      {HttpMethod::post, "/api/missions/classify",
       [stores](const ApiRequest& request) { return classify(*stores, request); }},
      {HttpMethod::get, "/api/models", [stores](const ApiRequest&) { return models(*stores); }},
      {HttpMethod::post, "/api/missions/:missionId/export",
       [stores](const ApiRequest& request) { return export_mission(*stores, request); }},
      {HttpMethod::post, "/api/missions/:missionId/plan",
       [stores](const ApiRequest& request) { return plan_from_mission(*stores, request); }},
      {HttpMethod::post, "/api/missions/:missionId/promote",
       [stores](const ApiRequest& request) { return promote_mission(*stores, request); }},
  };
}

}  // namespace kestrune::sidecar
