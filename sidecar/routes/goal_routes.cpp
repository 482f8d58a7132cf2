/*
 * Serves the HTTP routes under /api/goals: creating, listing, reading, changing, pausing,
 * starting, resuming, cancelling and deleting goals. Each handler first reads its input and
 * returns at the first error, then asks a repository or the pipeline, and last turns the goal into
 * JSON. The handlers share one GoalStores, held by a shared pointer in every route's lambda.
 * Setting a status and pausing go through change_status and the goal repository, while start,
 * resume, cancel and delete are handed to the pipeline. Creations and status changes made here are
 * also broadcast to the live event listeners.
 */
#include "sidecar/routes/goal_routes.h"

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <vector>

#include "sidecar/events/live_events.h"
#include "sidecar/http/idempotency.h"
#include "sidecar/http/image_form.h"
#include "sidecar/http/json_text.h"
#include "sidecar/http/request_body.h"
#include "sidecar/http/websocket_hub.h"
#include "sidecar/pipeline/goal_pipeline.h"
#include "sidecar/pipeline/goal_work.h"
#include "sidecar/preview/preview_servers.h"
#include "sidecar/runs/run_refusal.h"
#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/goal_repository.h"
#include "sidecar/store/profile_repository.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

namespace {

// The upper bound given to limit_query for the list; a request that names no limit gets 50.
constexpr std::int64_t largest_page = 500;

// This one list checks the status filter of the list route, checks the status in a PATCH body, and
// supplies the candidates of statuses_leading_to. A status missing here could be neither asked for
// nor set through these handlers, and a goal holding it would not be among the allowed starting
// points of a move.
const std::initializer_list<std::string_view> goal_statuses = {
    "pending", "decomposing", "running",   "paused",   "pending_review", "approved",
    "done",    "failed",      "cancelled", "archived", "rejected",       "pr_closed"};

// Only these four statuses block a pause. "approved", "rejected" and "pr_closed" do not count as
// finished here, so a goal in one of them can still be paused.
bool is_finished(std::string_view status) {
  return status == "done" || status == "failed" || status == "cancelled" || status == "archived";
}

// The statuses a goal may move to `to` from: a finished goal is never paused; anything else may
// be set from any other status.
std::vector<std::string_view> statuses_leading_to(std::string_view to) {
  // Of the twelve statuses, "paused" can be reached from seven: itself and the four finished ones
  // drop out. Any other target, such as "done", can be reached from the eleven others, finished
  // ones included.
  std::vector<std::string_view> from;
  for (std::string_view status : goal_statuses) {
    // The target itself is left out, so setting a status the goal already has is not counted as a
    // move; change_status tells that case apart from a refused one.
    if (status != to && !(to == "paused" && is_finished(status))) from.push_back(status);
  }
  return from;
}

// Answers about a single goal are built here, while the list uses write_goal. A field added to one
// must be added to the other, or the same goal would look different on the two routes.
nlohmann::json goal_json(const Goal& goal) {
  return {{"id", goal.id},
          {"title", goal.title},
          {"description", goal.description},
          {"status", goal.status},
          {"current_stage", nullable(goal.current_stage)},
          {"project_id", nullable(goal.project_id)},
          {"sandbox_id", nullable(goal.sandbox_id)},
          {"progress_percent", goal.progress_percent},
          {"pipeline_profile_id", goal.pipeline_profile_id},
          {"target_branch", goal.target_branch},
          {"optimization_strategy", goal.optimization_strategy},
          {"auto_model", goal.auto_model},
          {"paper_id", nullable(goal.paper_id)},
          {"image_count", goal.image_count},
          {"launch_adapter", nullable(goal.launch_adapter)},
          {"landed_branch", nullable(goal.landed_branch)},
          {"landed_commit", nullable(goal.landed_commit)},
          {"landing_error", nullable(goal.landing_error)},
          {"kept_branches", goal.kept_branches},
          {"created_at", goal.created_at},
          {"updated_at", goal.updated_at}};
}

// The same record as goal_json, written straight into the list's text; keys in goal_json's order.
void write_goal(JsonText& text, const Goal& goal) {
  // The keys stand in alphabetical order because nlohmann's default object type sorts its keys,
  // and that is how goal_json comes out. A new field therefore goes at its alphabetical place, not
  // at the end.
  text.begin_object()
      .key("auto_model")
      .value(goal.auto_model)
      .key("created_at")
      .value(goal.created_at)
      .key("current_stage")
      .value(goal.current_stage)
      .key("description")
      .value(goal.description)
      .key("id")
      .value(goal.id)
      .key("image_count")
      .value(goal.image_count)
      .key("kept_branches")
      .value(goal.kept_branches)
      .key("landed_branch")
      .value(goal.landed_branch)
      .key("landed_commit")
      .value(goal.landed_commit)
      .key("landing_error")
      .value(goal.landing_error)
      .key("launch_adapter")
      .value(goal.launch_adapter)
      .key("optimization_strategy")
      .value(goal.optimization_strategy)
      .key("paper_id")
      .value(goal.paper_id)
      .key("pipeline_profile_id")
      .value(goal.pipeline_profile_id)
      .key("progress_percent")
      .value(goal.progress_percent)
      .key("project_id")
      .value(goal.project_id)
      .key("sandbox_id")
      .value(goal.sandbox_id)
      .key("status")
      .value(goal.status)
      .key("target_branch")
      .value(goal.target_branch)
      .key("title")
      .value(goal.title)
      .key("updated_at")
      .value(goal.updated_at)
      .end_object();
}

// The repositories are held by value, but the database, event hub, pipeline and previews are
// references, so those four must outlive the routes that share this struct.
struct GoalStores {
  Database& database;
  GoalRepository goals;
  ProjectRepository projects;
  ProfileRepository profiles;
  WebSocketHub& events;
  GoalPipeline& pipeline;
  PreviewServers& previews;
};

// Input is checked in three stages: the form of each field, then the rules between fields, then
// the existence of the project and profile. Nothing is stored until all three have passed.
Result<ApiResponse> create_goal(GoalStores& stores, const ApiRequest& request) {
  auto form = read_image_form(request);
  if (!form) return form.error();
  // A reference into the form, so the form has to stay alive while the fields are read.
  const nlohmann::json& body = form->payload;

  // Each reader gives an error for a bad value and an empty optional for an absent one, which is
  // why absence is settled later with value_or. The first bad field in this order decides the
  // answer.
  auto title = text_field(body, {"title"}, 500);
  if (!title) return title.error();
  auto description = text_field(body, {"description"}, 100000);
  if (!description) return description.error();
  // Where two names are given, the field is accepted in camel case or in snake case.
  auto project = id_field(body, {"projectId", "project_id"});
  if (!project) return project.error();
  auto profile = id_field(body, {"pipelineProfileId", "pipeline_profile_id"});
  if (!profile) return profile.error();
  auto branch = text_field(body, {"targetBranch", "target_branch"}, 250);
  if (!branch) return branch.error();
  auto strategy =
      choice_field(body, {"optimizationStrategy", "optimization_strategy"}, {"auto", "quality", "efficient"});
  if (!strategy) return strategy.error();
  auto auto_model = boolean_field(body, {"autoModel", "auto_model"});
  if (!auto_model) return auto_model.error();
  auto paper = id_field(body, {"paperId", "paper_id"});
  if (!paper) return paper.error();
  auto sandbox = boolean_field(body, {"sandbox"});
  if (!sandbox) return sandbox.error();

  NewGoal goal;
  goal.title = trimmed(title->value_or(""));
  // Tested after trimming, so a title of nothing but spaces is refused just like an absent one.
  if (goal.title.empty()) return bad_request("The goal needs a title.");
  goal.description = trimmed(description->value_or(""));
  // A goal never goes to the store with an empty description: a title "Fix login" sent alone is
  // also used as the description.
  if (goal.description.empty()) goal.description = goal.title;
  goal.project_id = *project;
  goal.pipeline_profile_id = profile->value_or(std::string(default_profile_id));
  goal.target_branch = trimmed(branch->value_or(""));
  if (goal.target_branch.empty()) goal.target_branch = "main";
  goal.optimization_strategy = strategy->value_or("auto");
  goal.auto_model = auto_model->value_or(false);
  goal.paper_id = *paper;
  // An isolated workspace belongs to a project's goal: without a project there is nothing to isolate from.
  goal.sandbox = sandbox->value_or(false) && goal.project_id.has_value();
  // The image bytes are moved, not copied, since uploads can be large; the form's images must not
  // be read after this loop.
  for (UploadedImage& image : form->images)
    goal.images.push_back({std::move(image.media_type), std::move(image.bytes)});

  // A project is optional, so it is looked up only when named. The outer test is for a failing
  // store, the inner one for an id that matches nothing; the first is a failure answer, the second
  // a bad request.
  if (goal.project_id) {
    auto known = stores.projects.find(*goal.project_id);
    if (!known) return failure(known.error());
    if (!*known) return bad_request("There is no project " + *goal.project_id + ".");
  }
  // Checked even when the request named no profile, so the default profile must exist in the store
  // as well.
  auto known_profile = stores.profiles.exists(goal.pipeline_profile_id);
  if (!known_profile) return failure(known_profile.error());
  if (!*known_profile) return bad_request("There is no pipeline profile " + goal.pipeline_profile_id + ".");

  // One function makes both the answer handed to keeping_answer for this request and the answer
  // sent below, so the two have the same body and the same 201 status.
  auto answer_of = [](const Goal& made) { return ApiResponse::json(goal_json(made), 201); };
  auto created = stores.goals.create(goal, keeping_answer<Goal>(request, answer_of));
  if (!created) return failure(created.error());
  // Sent only once the goal has been created, so listeners do not hear of a goal the store
  // refused.
  stores.events.broadcast(live_events::goal_stage_changed(*created));
  return answer_of(*created);
}

Result<ApiResponse> list_goals(GoalStores& stores, const ApiRequest& request) {
  auto limit = limit_query(request, 50, largest_page);
  if (!limit) return limit.error();
  auto status = choice_query(request, "status", goal_statuses);
  if (!status) return status.error();
  auto project = id_query(request, "projectId");
  if (!project) return project.error();
  auto paper = id_query(request, "paperId");
  if (!paper) return paper.error();
  // Filters that were not given arrive as empty optionals. The order in the braces must match the
  // fields of the repository's query type, since nothing is named here.
  auto page = stores.goals.list({*status, *project, *paper, *limit});
  if (!page) return failure(page.error());
  // The list the board polls: written as text, not built as a JSON tree first.
  JsonText text;
  // The total comes from the repository's page and not from counting the records written, so it
  // must not be taken for the length of "data".
  text.begin_object().key("data").begin_array();
  for (const Goal& goal : page->records) write_goal(text, goal);
  text.end_array().key("total").value(page->total).end_object();
  return ApiResponse{200, "application/json", text.take()};
}

// Shared by PATCH and pause. The answer depends on three outcomes: no such goal gives 404, a goal
// that moved or already had the status gives 200 with its record, and a goal that could not move
// gives 409.
Result<ApiResponse> change_status(GoalStores& stores, std::string_view id, std::string_view status) {
  // The allowed starting statuses travel with the call instead of being tested here first, so this
  // code makes no decision on a status read earlier that may have changed since.
  auto outcome = stores.goals.transition(id, status, statuses_leading_to(status), [&](const Goal& goal) {
    stores.events.broadcast(live_events::goal_stage_changed(goal));
    // Reaching "done" sends two events, the stage change first and then the completion.
    if (goal.status == "done") stores.events.broadcast(live_events::goal_complete(goal));
  });
  if (!outcome) return failure(outcome.error());
  if (!outcome->goal) return not_found("Goal");
  const Goal& goal = *outcome->goal;
  // Not moved, and not already there: the goal had finished before this pause could apply.
  if (!outcome->changed && goal.status != status)
    return ApiResponse::error(409, "GOAL_FINISHED", "A finished goal cannot be paused.");
  return ApiResponse::json(goal_json(goal));
}

Result<ApiResponse> update_goal(GoalStores& stores, const ApiRequest& request) {
  auto id = id_parameter(request, "goalId");
  if (!id) return id.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto status = choice_field(*body, {"status"}, goal_statuses);
  if (!status) return status.error();
  // An absent status passes choice_field as an empty optional, so it needs its own refusal before
  // the double dereference below.
  if (!*status) return bad_request("status is required.");
  return change_status(stores, *id, **status);
}

Result<ApiResponse> pause_goal(GoalStores& stores, const ApiRequest& request) {
  auto id = id_parameter(request, "goalId");
  if (!id) return id.error();
  // The network pause says why ({"reason": "network"}); a pause by the user sends no body.
  if (auto body = json_object_body(request, true); !body) return body.error();
  // The body was read only to refuse one that is malformed; whatever reason it gives does not
  // alter the pause.
  return change_status(stores, *id, "paused");
}

// Gives start, resume and cancel the same answer: the goal's record on success, or the run error
// as refused() translates it.
Result<ApiResponse> goal_answer(const RunResult<Goal>& goal) {
  if (!goal) return refused(goal.error());
  return ApiResponse::json(goal_json(*goal));
}

}  // namespace

// Each lambda copies the shared pointer, so the stores live for as long as any of the routes does,
// well after this function has returned.
std::vector<Route> goal_routes(const RouteContext& context) {
  auto stores = std::make_shared<GoalStores>(
      context.database, GoalRepository(context.database), ProjectRepository(context.database),
      ProfileRepository(context.database), context.events, context.pipeline, context.previews);
  return {
      {HttpMethod::post, "/api/goals",
       [stores](const ApiRequest& request) { return create_goal(*stores, request); }, true,
       image_form_body_limit},
      {HttpMethod::get, "/api/goals",
       [stores](const ApiRequest& request) { return list_goals(*stores, request); }},
      {HttpMethod::get, "/api/goals/:goalId",
       [stores](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "goalId");
         if (!id) return id.error();
         auto goal = stores->goals.find(*id);
         if (!goal) return failure(goal.error());
         // The result has two layers: the outer one fails when the store does, the inner one is
         // empty when no goal has this id.
         if (!*goal) return not_found("Goal");
         auto runs = stores->database.with_connection(
             [&](Connection& connection) { return runs_of_goal(connection, *id); });
         if (!runs) return failure(runs.error());
         nlohmann::json answer = goal_json(**goal);
         // The disk the goal's checkouts still take, named on its page.
         answer["checkouts"] = nlohmann::json::array();
         // The array is set before the loop, so a goal with no checkouts left answers with an
         // empty list and not with a missing key.
         for (const GoalCheckout& checkout : checkouts_left(*runs))
           answer["checkouts"].push_back({{"path", checkout.path}, {"bytes", checkout.bytes}});
         return ApiResponse::json(answer);
       }},
      {HttpMethod::patch, "/api/goals/:goalId",
       [stores](const ApiRequest& request) { return update_goal(*stores, request); }},
      {HttpMethod::post, "/api/goals/:goalId/pause",
       [stores](const ApiRequest& request) { return pause_goal(*stores, request); }},
      {HttpMethod::post, "/api/goals/:goalId/start",
       [stores](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "goalId");
         if (!id) return id.error();
         return goal_answer(stores->pipeline.start(*id));
       }},
      {HttpMethod::post, "/api/goals/:goalId/resume",
       [stores](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "goalId");
         if (!id) return id.error();
         return goal_answer(stores->pipeline.resume(*id));
       }},
      {HttpMethod::post, "/api/goals/:goalId/cancel",
       [stores](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "goalId");
         if (!id) return id.error();
         // The flag lets the request come without a body; cleanFiles then counts as false.
         auto body = json_object_body(request, true);
         if (!body) return body.error();
         auto clean = boolean_field(*body, {"cleanFiles", "clean_files"});
         if (!clean) return clean.error();
         auto cancelled = stores->pipeline.cancel(*id, clean->value_or(false));
         // The preview is stopped only after the pipeline accepted the cancel, so a refused cancel
         // leaves it running.
         if (cancelled) stores->previews.stop(*id);
         return goal_answer(std::move(cancelled));
       }},
      {HttpMethod::delete_, "/api/goals/:goalId",
       [stores](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "goalId");
         if (!id) return id.error();
         auto discard = request.query.find("discard");
         // Only the exact text "true" asks for discarding; "1", "TRUE" or an absent parameter all
         // count as false.
         bool dropping = discard != request.query.end() && discard->second == "true";
         // Removal comes first because it can be refused, and then this returns before the goal's
         // preview is stopped.
         if (auto removed = stores->pipeline.remove(*id, dropping); !removed) return refused(removed.error());
         stores->previews.stop(*id);
         return ApiResponse::json({{"ok", true}});
       }},
  };
}

}  // namespace kestrune::sidecar
