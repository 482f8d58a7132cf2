/*
 * Launches, lists, reads and stops missions, and turns their records into JSON. A launch checks
 * the whole request first, then stores the mission, and only then asks the runner to start it, so
 * a refused start still leaves a record that ends as failed. The run itself goes on after the
 * answer, and its outcome is seen through the stored status. Stopping therefore has two paths:
 * waiting for a run the runner holds to store its end, or ending the record directly when no run
 * holds it. The handlers share one MissionStores through a shared pointer.
 */
#include "sidecar/routes/mission_routes.h"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/agents/adapter_detection.h"
#include "sidecar/agents/agent_registry.h"
#include "sidecar/events/live_events.h"
#include "sidecar/files/confined_path.h"
#include "sidecar/git/git_folder.h"
#include "sidecar/http/idempotency.h"
#include "sidecar/http/image_form.h"
#include "sidecar/http/request_body.h"
#include "sidecar/http/websocket_hub.h"
#include "sidecar/missions/mission_result.h"
#include "sidecar/missions/mission_runs.h"
#include "sidecar/store/mission_repository.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

namespace fs = std::filesystem;

namespace {

// Gives an object or null and nothing else, so a reader need not handle a stored number, text or
// list.
nlohmann::json cost_estimate(const Mission& mission) {
  nlohmann::json cost = parsed_or(mission.cost_estimate_json, nullptr);
  return cost.is_object() ? cost : nlohmann::json(nullptr);
}

}  // namespace

// Absent optional values go out as null, so the set of keys is the same for each mission. The
// attachments are parsed into JSON, while key_findings goes out as its stored text;
// mission_list_item adds the parsed form. The other mission routes and the export answer with this
// shape too, so a changed key reaches them all.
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
          {"error", nullable(mission.error)},
          {"cost_estimate", cost_estimate(mission)}};
}

namespace {

constexpr std::int64_t largest_mission_page = 500;
constexpr std::size_t most_attachments = 100;
constexpr std::size_t longest_attachment_path = 4096;

// The values accepted by the status filter of the list. launch_mission and stop_mission write
// "failed" and "stopped" as plain texts, so a renamed status has to change there too.
const std::initializer_list<std::string_view> mission_statuses = {"running", "complete", "failed", "stopped"};
const std::initializer_list<std::string_view> mission_modes = {"standard", "research", "audit", "plan"};

// List entries are read two ways: by the stored keys (restoring running missions) and in the
// page's camelCase form (recent missions, the vault), so each carries both.
nlohmann::json mission_list_item(const Mission& mission) {
  // Starts from the snake_case record and merges the camelCase keys into it; keys of a single
  // word, such as id and status, serve both readers.
  nlohmann::json item = mission_json(mission);
  nlohmann::json findings = parsed_or(mission.key_findings, nlohmann::json::array());
  nlohmann::json cost = cost_estimate(mission);
  // The two forms differ in how they show absence: a mission without a summary has result_summary
  // null but resultSummary "", and resultType falls back to "text" where result_type is null.
  // Missing cost figures become 0.0, so a stored {"total_cost": 0.02} gives inputCost 0.0,
  // outputCost 0.0 and totalCost 0.02.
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

// Checks only the form of the list; whether the paths name files of the project is left to
// attachment_refusal, once the project is known. A missing field means no attachments, and one bad
// entry refuses the whole list.
Checked<std::vector<std::string>> attachments(const nlohmann::json& body) {
  const nlohmann::json* field = find_field(body, {"attachments"});
  if (field == nullptr) return std::vector<std::string>{};
  bool paths = field->is_array() && field->size() <= most_attachments &&
               std::ranges::all_of(*field, [](const nlohmann::json& path) {
                 // The type test must come first, because get_ref throws on a value that is not a
                 // string. The length is counted in bytes.
                 return path.is_string() && !path.get_ref<const std::string&>().empty() &&
                        path.get_ref<const std::string&>().size() <= longest_attachment_path;
               });
  if (!paths) return std::unexpected(bad_request("attachments must be a list of file paths."));
  return field->get<std::vector<std::string>>();
}

// An attachment names a file of the project by a path relative to its folder, so the agent finds
// it in its worktree too; it goes through the one path rule of every file endpoint.
std::optional<std::string> attachment_refusal(const fs::path& project_folder, const std::string& path) {
  // Gives the reason of the refusal, or nothing when the attachment may be used. The confinement
  // comes before the look at the disk, so a path outside the folder is not even probed.
  auto file = confined_path(project_folder, path);
  if (!file) return "The attachment " + path + " is refused: " + file.error();
  std::error_code error;
  // With the error code a missing or unreadable file gives false and does not throw; a folder is
  // refused the same way.
  if (!fs::is_regular_file(*file, error)) return "The attachment " + path + " is not a file of the project.";
  return std::nullopt;
}

// Has no mutex, so it can be built as a temporary and moved into the shared pointer. The
// references must outlive the routes.
struct MissionStores {
  Database& database;
  MissionRepository missions;
  ProjectRepository projects;
  WebSocketHub& events;
  AgentRunner& runner;
};

Result<std::vector<std::string>> installed_adapters(MissionStores& stores) {
  return installed_agents(stores.database, stores.runner.settings().search_path);
}

// The named adapter when it is installed (or is the demo agent); without a name the first
// installed CLI, else the demo agent.
Checked<std::string> chosen_adapter(MissionStores& stores, const std::string& named) {
  // Without a name the choice goes through the runner's list of CLIs and cannot be refused here;
  // only a named adapter can end in ADAPTER_NOT_INSTALLED.
  if (named.empty()) return preferred_agent(stores.runner.installed_clis());
  auto installed = installed_adapters(stores);
  if (!installed) return std::unexpected(ApiResponse::error(500, "STORE_FAILED", installed.error()));
  // The demo agent is built in, so a follow-up of a mission it ran may name it again.
  if (is_demo_agent(named) || std::ranges::find(*installed, named) != installed->end()) return named;
  std::string names;
  for (const std::string& name : *installed) names += (names.empty() ? "" : ", ") + name;
  return std::unexpected(
      bad_request(named + " is not installed. Installed: " + (names.empty() ? "none" : names) + ".",
                  "ADAPTER_NOT_INSTALLED"));
}

// Reads the fields, fills in defaults, checks the project with its attachments, picks the adapter,
// stores the mission and starts the run. Every check comes before the store, so a bad request
// leaves no record behind. Each reader gives an error for a bad value and an empty optional for an
// absent one, which is why the defaults are set later through value_or.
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
  auto follow_up = text_field(body, {"followUpContext", "follow_up_context"}, longest_follow_up_context);
  if (!follow_up) return follow_up.error();

  NewMission mission;
  // Trimmed before the test, so an intent of blanks only is refused and the stored text begins
  // with a visible line, which title_of later uses as the title.
  mission.intent = trimmed(intent->value_or(""));
  if (mission.intent.empty()) return bad_request("The mission needs an intent.");
  mission.mode = mode->value_or("standard");
  mission.context_inherited = context->value_or(false);
  mission.sandbox_write = sandbox_write->value_or(false);
  // Naming an adapter is the manual choice; without one the server picks.
  std::string named_adapter = trimmed(adapter->value_or(""));
  // An explicit autoModel wins. Without it, a request with no adapter, or one of blanks only,
  // gives true, and a request that names an adapter gives false.
  mission.auto_model = auto_model->value_or(named_adapter.empty());
  mission.optimization_strategy = strategy->value_or("auto");
  // A blank model counts as none and leaves assigned_model unset, so the record shows null and not
  // an empty text.
  if (std::string chosen_model = trimmed(model->value_or("")); !chosen_model.empty())
    mission.assigned_model = chosen_model;
  mission.token_budget = budget->value_or(0);
  mission.project_id = *project;
  mission.attachments_json = dump_json(*attached);
  // Attachment paths are relative to the project's folder, so without a project there is nothing
  // to resolve them against. This also lets the check of the paths stand inside the project block
  // below.
  if (!attached->empty() && !mission.project_id)
    return bad_request("Attachments need the project they belong to (projectId).");
  if (mission.sandbox_write && !mission.project_id)
    return bad_request("A mission may change files only in a project (projectId).");
  // The bytes are moved, not copied, so form->images must not be read after this loop. The payload
  // that body refers to is left untouched.
  for (UploadedImage& image : form->images)
    mission.images.push_back({std::move(image.media_type), std::move(image.bytes)});

  std::optional<Project> chosen_project;
  if (mission.project_id) {
    auto known = stores.projects.find(*mission.project_id);
    if (!known) return failure(known.error());
    if (!*known) return bad_request("There is no project " + *mission.project_id + ".");
    // Copied out of the lookup because the run request needs the project after this block has
    // ended; it stays empty for a mission without one.
    chosen_project = **known;
    for (const std::string& path : *attached) {
      if (auto refused = attachment_refusal(chosen_project->directory, path)) return bad_request(*refused);
    }
  }
  auto assigned = chosen_adapter(stores, named_adapter);
  if (!assigned) return assigned.error();
  mission.assigned_adapter = *assigned;

  // Builds both the answer handed to keeping_answer and the one returned at the end, so the two
  // have the same shape. It repeats assigned_adapter under a camelCase key.
  auto answer_of = [](const Mission& made) {
    nlohmann::json answer = mission_json(made);
    answer["assignedAdapter"] = made.assigned_adapter;
    return ApiResponse::json(answer, 201);
  };
  // The record must exist before the run starts: the run request is built from it, and a refused
  // start is written back to it by its id.
  auto created = stores.missions.create(mission, keeping_answer<Mission>(request, answer_of));
  if (!created) return failure(created.error());
  auto started = stores.runner.start(
      mission_run_request(stores.runner, stores.missions, *created, *attached, *follow_up, chosen_project));
  if (!started) {
    // Kept as failed with the reason, so the attempt is in the list like any other.
    ApiResponse refusal =
        ApiResponse::error(started.error().status, started.error().code, started.error().message);
    // Ending the record and keeping the refusal for the request's idempotency share one
    // transaction, so a failure to keep the refusal is reported as a failure of the whole step.
    auto stored = stores.database.transaction([&](Connection& connection) -> Result<bool> {
      MissionEnd failed;
      failed.status = "failed";
      failed.error = started.error().message;
      auto ended = store_mission_end(connection, created->id, failed);
      // Here ended tells whether the store call worked, not the bool it carries, so the refusal is
      // kept for a false result as well.
      if (ended && request.idempotency != nullptr) {
        if (auto kept = request.idempotency->keep(connection, refusal); !kept) return failure(kept.error());
      }
      return ended;
    });
    if (!stored) return failure(stored.error());
    // Sent only after the transaction has succeeded, so a listener that reads the mission again
    // finds the stored failure.
    stores.events.broadcast(live_events::agent_error(created->id, started.error().message));
    return refusal;
  }
  // The run may have gone to another agent than the one given (the demo agent in a CLI's place).
  auto launched = stores.missions.find(created->id);
  if (!launched) return failure(launched.error());
  // Falls back to the record as created if the mission is gone by the time it is read again.
  return answer_of(*launched ? **launched : *created);
}

Result<ApiResponse> list_missions(MissionStores& stores, const ApiRequest& request) {
  // 50 missions when the query gives no limit, with 500 as the upper bound.
  auto limit = limit_query(request, 50, largest_mission_page);
  if (!limit) return limit.error();
  auto status = choice_query(request, "status", mission_statuses);
  if (!status) return status.error();
  auto page = stores.missions.list({*status, *limit});
  if (!page) return failure(page.error());
  nlohmann::json data = nlohmann::json::array();
  for (const Mission& mission : page->records) data.push_back(mission_list_item(mission));
  // The total is the repository's own figure for the page, not the length of data.
  return ApiResponse::json({{"data", data}, {"total", page->total}});
}

// Answers with the mission as it stands after its end, not at the moment of the request. A mission
// that has already ended gets 409, so a second press after the end does not rewrite how it ended.
Result<ApiResponse> stop_mission(MissionStores& stores, const ApiRequest& request) {
  auto id = id_parameter(request, "missionId");
  if (!id) return id.error();
  auto mission = stores.missions.find(*id);
  if (!mission) return failure(mission.error());
  if (!*mission) return not_found("Mission");
  if ((*mission)->status != "running")
    return ApiResponse::error(409, "MISSION_FINISHED", "The mission has already ended.");
  if (stores.runner.stop(*id)) {
    // The run stores "stopped" as it ends, once its processes are gone (its error names any that
    // SIGKILL did not end); the answer shows the record then, read again as each run ends.
    auto until = std::chrono::steady_clock::now() + stores.runner.longest_stop();
    for (;;) {
      // Read before the record on purpose. If the run ends after the record was read, the count
      // has already moved past this value when the wait begins, so that end can still be noticed.
      // Read after the record, such an end would be counted in and the wait could last until the
      // deadline.
      const std::uint64_t ended = stores.runner.ended_runs();
      auto current = stores.missions.find(*id);
      if (!current) return failure(current.error());
      if (!*current) return not_found("Mission");
      // Tested before the deadline, so a run that ended at the last moment still answers with its
      // record. The end of another mission's run only leads to one more turn of the loop.
      if ((*current)->status != "running") return ApiResponse::json(mission_json(**current));
      if (std::chrono::steady_clock::now() >= until)
        return ApiResponse::error(500, "STOP_UNFINISHED", "The mission's run has not ended yet.");
      stores.runner.wait_for_run_end(ended, until);
    }
  }
  // No run holds it (its start was refused as it was stored): end the record itself.
  auto stopped = stores.database.transaction([&](Connection& connection) {
    MissionEnd end;
    end.status = "stopped";
    end.error = "Mission stopped by user";
    return store_mission_end(connection, *id, end);
  });
  if (!stopped) return failure(stopped.error());
  auto record = stores.missions.find(*id);
  if (!record) return failure(record.error());
  if (!*record) return not_found("Mission");
  // The event is sent only when store_mission_end reported true; otherwise the answer shows the
  // record as it was found, without announcing a stop.
  if (*stopped) stores.events.broadcast(live_events::agent_error(*id, "Mission stopped by user"));
  return ApiResponse::json(mission_json(**record));
}

}  // namespace

// The handlers run after this function has returned, so each holds its own copy of the shared
// pointer. The launch route also sets the body limit of image forms, because its requests may
// carry images.
std::vector<Route> mission_routes(const RouteContext& context) {
  auto stores = std::make_shared<MissionStores>(
      MissionStores{context.database, MissionRepository(context.database),
                    ProjectRepository(context.database), context.events, context.runner});
  return {
      {HttpMethod::post, "/api/missions",
       [stores](const ApiRequest& request) { return launch_mission(*stores, request); }, true,
       image_form_body_limit},
      {HttpMethod::get, "/api/missions",
       [stores](const ApiRequest& request) { return list_missions(*stores, request); }},
      {HttpMethod::get, "/api/missions/:missionId",
       [stores](const ApiRequest& request) -> Result<ApiResponse> {
         // Reads the store each time, so a client that asks repeatedly sees the status change as
         // the run ends.
         auto id = id_parameter(request, "missionId");
         if (!id) return id.error();
         auto mission = stores->missions.find(*id);
         if (!mission) return failure(mission.error());
         if (!*mission) return not_found("Mission");
         return ApiResponse::json(mission_json(**mission));
       }},
      {HttpMethod::post, "/api/missions/:missionId/stop",
       [stores](const ApiRequest& request) { return stop_mission(*stores, request); }},
  };
}

}  // namespace kestrune::sidecar
