/*
 * Creates, lists, reads, updates and reassigns tasks over HTTP, and turns changes of a task into
 * live events. Handlers validate the request field by field and stop at the first refusal, then
 * call the task store or, for reassignment, the goal pipeline. A status change goes out to
 * listeners from a callback given to the store and reaches the pipeline only after the store call
 * has succeeded. The answers that carry tasks are built by one JSON function, which is also open
 * to other code, as is the function that announces a change.
 */
#include "sidecar/routes/task_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/agents/agent_registry.h"
#include "sidecar/events/live_events.h"
#include "sidecar/http/idempotency.h"
#include "sidecar/http/request_body.h"
#include "sidecar/http/websocket_hub.h"
#include "sidecar/pipeline/goal_pipeline.h"
#include "sidecar/runs/run_refusal.h"
#include "sidecar/store/goal_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/task_repository.h"

namespace kestrune::sidecar {

namespace {

// The upper bound for the limit a client may ask for; without one a list holds at most 50 tasks.
constexpr std::int64_t largest_task_page = 500;

// Shared by the filter of list_tasks and the body check of update_task, so a status added here is
// accepted in both. Which change follows which is not restricted by this list.
const std::initializer_list<std::string_view> task_statuses = {
    "pending", "running", "awaiting_review", "verify_failed", "approved",
    "done",    "failed",  "rejected",        "cancelled",     "archived"};

// Must keep "implement", which create_task falls back to when no role is given.
const std::initializer_list<std::string_view> pipeline_roles = {
    "spec", "test_spec", "security_spec", "implement", "frontend", "verify", "review"};

// The ids a task waits for, kept as the JSON text readers parse.
Checked<std::optional<std::string>> dependencies(const nlohmann::json& body) {
  const nlohmann::json* field = find_field(body, {"dependsOn", "depends_on"});
  if (field == nullptr) return std::nullopt;
  // The order of the tests matters: size and elements are looked at only for an array, and get_ref
  // would throw on an element that is not a string. An empty list passes and is stored as "[]",
  // which differs from the nullopt of a missing field. Whether the named tasks exist is not
  // checked here.
  bool plain_ids =
      field->is_array() && field->size() <= 100 && std::ranges::all_of(*field, [](const nlohmann::json& id) {
        return id.is_string() && is_plain_id(id.get_ref<const std::string&>());
      });
  if (!plain_ids) return std::unexpected(bad_request("dependsOn must be a list of task ids."));
  return dump_json(*field);
}

// The two repositories are held by value; the hub, the pipeline and the runner are references that
// must outlive the routes.
struct TaskStores {
  TaskRepository tasks;
  GoalRepository goals;
  WebSocketHub& events;
  GoalPipeline& pipeline;
  const AgentRunner& runner;
};

Result<ApiResponse> create_task(TaskStores& stores, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto goal = id_field(*body, {"goalId", "goal_id"});
  if (!goal) return goal.error();
  auto title = text_field(*body, {"title"}, 500);
  if (!title) return title.error();
  auto description = text_field(*body, {"description"}, 100000);
  if (!description) return description.error();
  auto role = choice_field(*body, {"pipelineRole", "pipeline_role"}, pipeline_roles);
  if (!role) return role.error();
  auto adapter = text_field(*body, {"assignedAdapter", "assigned_adapter"}, 200);
  if (!adapter) return adapter.error();
  auto tier = choice_field(*body, {"hitlTier", "hitl_tier"}, {"auto", "notify", "block"});
  if (!tier) return tier.error();
  auto depends_on = dependencies(*body);
  if (!depends_on) return depends_on.error();

  // Filled by position, so the order must follow the fields of NewTask. A body with only the title
  // " Fix login " yields the title "Fix login", the role "implement" and the tier "block".
  NewTask task{*goal,
               trimmed(title->value_or("")),
               description->value_or(""),
               role->value_or("implement"),
               trimmed(adapter->value_or("")),
               *depends_on,
               tier->value_or("block")};
  // Tested after trimming, so a title of blanks counts as missing.
  if (task.title.empty()) return bad_request("The task needs a title.");
  // Without a named adapter the choice depends on which command line agents are installed at the
  // time of the request.
  if (task.assigned_adapter.empty()) task.assigned_adapter = preferred_agent(stores.runner.installed_clis());
  // A task may stand without a goal, but a goal that is named must exist.
  if (task.goal_id) {
    auto known = stores.goals.find(*task.goal_id);
    if (!known) return failure(known.error());
    if (!*known) return bad_request("There is no goal " + *task.goal_id + ".");
  }
  // One function builds both the answer handed to the store call and the one returned below, so a
  // repeated request and the first one cannot be told different things.
  auto answer_of = [](const Task& made) { return ApiResponse::json(task_json(made), 201); };
  auto created = stores.tasks.create(task, keeping_answer<Task>(request, answer_of));
  if (!created) return failure(created.error());
  // Sent only once the task is stored, so listeners do not hear of a task whose creation failed.
  stores.events.broadcast(live_events::task_status_changed(*created));
  return answer_of(*created);
}

Result<ApiResponse> list_tasks(TaskStores& stores, const ApiRequest& request) {
  auto limit = limit_query(request, 50, largest_task_page);
  if (!limit) return limit.error();
  auto status = choice_query(request, "status", task_statuses);
  if (!status) return status.error();
  auto goal = id_query(request, "goalId");
  if (!goal) return goal.error();
  // The total is given beside the records, because the limit may cut the page short.
  auto page = stores.tasks.list({*status, *goal, *limit});
  if (!page) return failure(page.error());
  nlohmann::json data = nlohmann::json::array();
  for (const Task& task : page->records) data.push_back(task_json(task));
  return ApiResponse::json({{"data", data}, {"total", page->total}});
}

Result<ApiResponse> update_task(TaskStores& stores, const ApiRequest& request) {
  auto id = id_parameter(request, "taskId");
  if (!id) return id.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto status = choice_field(*body, {"status"}, task_statuses);
  if (!status) return status.error();
  if (!*status) return bad_request("status is required.");
  auto updated = stores.tasks.set_status(*id, **status, [&](const TaskStatusChange& change) {
    // Setting a status the task already has, such as "approved" on an approved task, stays silent;
    // the same test guards the pipeline call below.
    if (change.previous_status != change.task.status) announce_task_change(stores.events, change);
  });
  if (!updated) return failure(updated.error());
  // An empty result means no task has this id, which is not a store error.
  if (!*updated) return not_found("Task");
  if ((*updated)->previous_status != (*updated)->task.status)
    stores.pipeline.task_changed((*updated)->task);  // an approval may let the goal go on
  return ApiResponse::json(task_json((*updated)->task));
}

Result<ApiResponse> reassign_task(TaskStores& stores, const ApiRequest& request) {
  auto id = id_parameter(request, "taskId");
  if (!id) return id.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto adapter = text_field(*body, {"adapter"}, 200);
  if (!adapter) return adapter.error();
  std::string chosen = trimmed(adapter->value_or(""));
  if (chosen.empty()) return bad_request("adapter is required.");
  // The pipeline does the whole reassignment; this handler sends no event of its own.
  auto reassigned = stores.pipeline.reassign(*id, chosen);
  if (!reassigned) return refused(reassigned.error());
  return ApiResponse::json(task_json(*reassigned));
}

}  // namespace

// The keys are what clients read, so renaming one breaks them. Missing optional values go out as
// null rather than being left out. The dependencies go out as the stored JSON text, not as an
// array.
nlohmann::json task_json(const Task& task) {
  return {{"id", task.id},
          {"goal_id", nullable(task.goal_id)},
          {"title", task.title},
          {"description", task.description},
          {"status", task.status},
          {"pipeline_role", task.pipeline_role},
          {"assigned_adapter", task.assigned_adapter},
          {"depends_on", nullable(task.depends_on)},
          {"hitl_tier", task.hitl_tier},
          {"spec_id", nullable(task.spec_id)},
          {"verify_json", nullable(task.verify_json)},
          {"tokens_in", task.tokens_in},
          {"tokens_out", task.tokens_out},
          {"assigned_at", nullable(task.assigned_at)},
          {"created_at", task.created_at},
          {"updated_at", task.updated_at},
          {"run_error", nullable(task.run_error)}};
}

// Events go out in the order things happened: the end of the old run, the start of a new one, the
// new status, then the review request. The status event is sent on each call, so a caller must
// filter out unchanged statuses itself, as update_task does.
void announce_task_change(WebSocketHub& events, const TaskStatusChange& change) {
  const Task& task = change.task;
  if (change.finished_run_id) {
    std::string_view ended = change.finished_run_status;
    // Any other ending, "cancelled" included, is announced as completion. An ending of
    // "verify_failed" gives an error event with the text "The task's run ended: verify_failed".
    bool failed = ended == "failed" || ended == "verify_failed" || ended == "error";
    events.broadcast(failed ? live_events::agent_error(*change.finished_run_id,
                                                       "The task's run ended: " + std::string(ended))
                            : live_events::agent_complete(*change.finished_run_id));
  }
  if (change.started_run_id)
    events.broadcast(live_events::agent_started(*change.started_run_id, task.assigned_adapter, task.id));
  events.broadcast(live_events::task_status_changed(task));
  if (task.status == "awaiting_review") events.broadcast(live_events::review_requested(task));
}

std::vector<Route> task_routes(const RouteContext& context) {
  // The arguments fill TaskStores by position, in the order of its fields.
  auto stores =
      std::make_shared<TaskStores>(TaskRepository(context.database), GoalRepository(context.database),
                                   context.events, context.pipeline, context.runner);
  return {
      {HttpMethod::post, "/api/tasks",
       [stores](const ApiRequest& request) { return create_task(*stores, request); }},
      {HttpMethod::get, "/api/tasks",
       [stores](const ApiRequest& request) { return list_tasks(*stores, request); }},
      {HttpMethod::get, "/api/tasks/:taskId",
       [stores](const ApiRequest& request) -> Result<ApiResponse> {
         // The lambda spells out its return type because its branches return different types,
         // which could not be deduced to one.
         auto id = id_parameter(request, "taskId");
         if (!id) return id.error();
         auto task = stores->tasks.find(*id);
         if (!task) return failure(task.error());
         if (!*task) return not_found("Task");
         return ApiResponse::json(task_json(**task));
       }},
      {HttpMethod::patch, "/api/tasks/:taskId",
       [stores](const ApiRequest& request) { return update_task(*stores, request); }},
      {HttpMethod::post, "/api/tasks/:taskId/reassign",
       [stores](const ApiRequest& request) { return reassign_task(*stores, request); }},
  };
}

}  // namespace kestrune::sidecar
