#include "sidecar/routes/plan_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/routes/request_body.h"
#include "sidecar/store/plan_repository.h"

namespace kestrune::sidecar {

namespace http = boost::beast::http;

namespace {

constexpr std::int64_t largest_page = 500;

const std::initializer_list<std::string_view> plan_statuses = {"active", "executing", "completed", "failed",
                                                               "archived"};

nlohmann::json step_json(const PlanStep& step) {
  return {{"id", step.id},         {"step_order", step.step_order},
          {"title", step.title},   {"description", nullable(step.description)},
          {"status", step.status}, {"promoted_to_goal_id", nullable(step.promoted_to_goal_id)}};
}

nlohmann::json plan_json(const Plan& plan) {
  nlohmann::json steps = nlohmann::json::array();
  for (const PlanStep& step : plan.steps) steps.push_back(step_json(step));
  return {{"id", plan.id},
          {"title", plan.title},
          {"status", plan.status},
          {"created_at", plan.created_at},
          {"steps", steps}};
}

}  // namespace

std::vector<Route> plan_routes(const RouteContext& context) {
  auto plans = std::make_shared<PlanRepository>(context.database);
  return {
      {http::verb::get, "/api/plans",
       [plans](const ApiRequest& request) -> Result<ApiResponse> {
         auto status = choice_query(request, "status", plan_statuses);
         if (!status) return status.error();
         auto limit = limit_query(request, 50, largest_page);
         if (!limit) return limit.error();
         auto page = plans->list({*status, *limit});
         if (!page) return failure(page.error());
         nlohmann::json data = nlohmann::json::array();
         for (const Plan& plan : page->records) data.push_back(plan_json(plan));
         return ApiResponse::json({{"data", data}, {"total", page->total}});
       }},
      {http::verb::get, "/api/plans/:planId",
       [plans](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "planId");
         if (!id) return id.error();
         auto plan = plans->find(*id);
         if (!plan) return failure(plan.error());
         if (!*plan) return not_found("Plan");
         return ApiResponse::json(plan_json(**plan));
       }},
  };
}

}  // namespace kestrune::sidecar
