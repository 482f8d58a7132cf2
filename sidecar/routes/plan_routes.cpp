/*
 * Serves plans and their steps as JSON and lets a client set a step's status, promote a step or
 * approve a plan. Listing, reading and status changes use a PlanRepository shared by the route
 * lambdas. Promotion and approval go to the context's PlanExecution instead and need a project in
 * the body. Their refusals are answered through refused, while a repository error goes through
 * failure.
 */
#include "sidecar/routes/plan_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/http/request_body.h"
#include "sidecar/pipeline/plan_execution.h"
#include "sidecar/runs/run_refusal.h"
#include "sidecar/store/plan_repository.h"

namespace kestrune::sidecar {

namespace {

constexpr std::int64_t largest_plan_page = 500;

// Used only to filter the list; no route here sets a plan's status directly.
const std::initializer_list<std::string_view> plan_statuses = {"active", "executing", "completed", "failed",
                                                               "archived"};
// What a client may set on a step. change_step does not compare the new status with the current
// one, so no order between them is enforced at this level.
const std::initializer_list<std::string_view> plan_step_statuses = {"pending", "in_progress", "completed",
                                                                    "failed", "skipped"};

nlohmann::json step_json(const PlanStep& step) {
  return {{"id", step.id},         {"step_order", step.step_order},
          {"title", step.title},   {"description", nullable(step.description)},
          {"status", step.status}, {"promoted_to_goal_id", nullable(step.promoted_to_goal_id)}};
}

// Includes every step in full, so the list answer grows with the steps as well as with the number
// of plans.
nlohmann::json plan_json(const Plan& plan) {
  nlohmann::json steps = nlohmann::json::array();
  for (const PlanStep& step : plan.steps) steps.push_back(step_json(step));
  return {{"id", plan.id},
          {"title", plan.title},
          {"status", plan.status},
          {"created_at", plan.created_at},
          {"steps", steps}};
}

// Shared by promote and approve, so both answer with the whole plan and the page can redraw its
// steps without a second request.
Result<ApiResponse> plan_answer(const RunResult<Plan>& plan) {
  if (!plan) return refused(plan.error());
  return ApiResponse::json(plan_json(*plan));
}

// Reads the project that promote and approve both require. Only its presence and form are checked
// here; it is not looked up, so an unknown project has to be dealt with by PlanExecution.
Checked<std::string> project_of(const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return std::unexpected(body.error());
  auto project = id_field(*body, {"projectId", "project_id"});
  if (!project) return std::unexpected(project.error());
  if (!*project) return std::unexpected(bad_request("projectId is required."));
  return **project;
}

Result<ApiResponse> change_step(PlanRepository& plans, const ApiRequest& request) {
  auto plan_id = id_parameter(request, "planId");
  if (!plan_id) return plan_id.error();
  auto step_id = id_parameter(request, "stepId");
  if (!step_id) return step_id.error();
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto status = choice_field(*body, {"status"}, plan_step_statuses);
  if (!status) return status.error();
  // choice_field lets an absent field through as an empty value, so its absence needs this test of
  // its own before the value is read.
  if (!*status) return bad_request("status is required.");
  // Three outcomes: an error when the store fails, an empty value when no such step is found, and
  // otherwise the step, which becomes the answer.
  auto step = plans.set_step_status(*plan_id, *step_id, **status);
  if (!step) return failure(step.error());
  if (!*step) return not_found("Plan step");
  return ApiResponse::json(step_json(**step));
}

}  // namespace

std::vector<Route> plan_routes(const RouteContext& context) {
  auto plans = std::make_shared<PlanRepository>(context.database);
  // Captured by reference in two lambdas, so the PlanExecution has to outlive the routes.
  PlanExecution& execution = context.plan_execution;
  return {
      {HttpMethod::get, "/api/plans",
       [plans](const ApiRequest& request) -> Result<ApiResponse> {
         auto status = choice_query(request, "status", plan_statuses);
         if (!status) return status.error();
         // 50 plans when the request names no limit.
         auto limit = limit_query(request, 50, largest_plan_page);
         if (!limit) return limit.error();
         auto page = plans->list({*status, *limit});
         if (!page) return failure(page.error());
         nlohmann::json data = nlohmann::json::array();
         for (const Plan& plan : page->records) data.push_back(plan_json(plan));
         return ApiResponse::json({{"data", data}, {"total", page->total}});
       }},
      {HttpMethod::get, "/api/plans/:planId",
       [plans](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "planId");
         if (!id) return id.error();
         auto plan = plans->find(*id);
         if (!plan) return failure(plan.error());
         if (!*plan) return not_found("Plan");
         return ApiResponse::json(plan_json(**plan));
       }},
      {HttpMethod::patch, "/api/plans/:planId/steps/:stepId",
       [plans](const ApiRequest& request) { return change_step(*plans, request); }},
      {HttpMethod::post, "/api/plans/:planId/steps/:stepId/promote",
       [&execution](const ApiRequest& request) -> Result<ApiResponse> {
         auto plan_id = id_parameter(request, "planId");
         if (!plan_id) return plan_id.error();
         auto step_id = id_parameter(request, "stepId");
         if (!step_id) return step_id.error();
         // Read after both path ids, so a malformed id is answered before anything wrong in the
         // body.
         auto project = project_of(request);
         if (!project) return project.error();
         return plan_answer(execution.promote(*plan_id, *step_id, *project));
       }},
      {HttpMethod::post, "/api/plans/:planId/approve",
       [&execution](const ApiRequest& request) -> Result<ApiResponse> {
         auto plan_id = id_parameter(request, "planId");
         if (!plan_id) return plan_id.error();
         auto project = project_of(request);
         if (!project) return project.error();
         // One project is named for the whole plan, whereas promote takes one for a single step.
         return plan_answer(execution.approve(*plan_id, *project));
       }},
  };
}

}  // namespace kestrune::sidecar
