/*
 * Lists the stored reports and makes a new one on request. Both handlers use one shared repository
 * and pass records through report_json, so a new report looks just like an entry of the list.
 */
#include "sidecar/routes/reflect_routes.h"

#include <nlohmann/json.hpp>

#include "sidecar/reflect/memory_consolidation.h"
#include "sidecar/store/reflect_report_repository.h"

namespace kestrune::sidecar {

namespace {

constexpr std::int64_t most_runs_per_report = 50;

nlohmann::json report_json(const ReflectReport& report) {
  return {{"id", report.id},           {"dreamNumber", report.dream_number}, {"createdAt", report.created_at},
          {"trigger", report.trigger}, {"durationMs", report.duration_ms},   {"report", report.report}};
}

// With no reports yet, the answer is still an object whose data is an empty array, not null.
Result<ApiResponse> list_reports(ReflectReportRepository& reports) {
  auto found = reports.list();
  if (!found) return failure(found.error());
  nlohmann::json list = nlohmann::json::array();
  for (const ReflectReport& report : *found) list.push_back(report_json(report));
  return ApiResponse::json({{"data", list}});
}

Result<ApiResponse> reflect_now(ReflectReportRepository& reports) {
  // The consolidation is passed in as a function for the repository to call, so this handler
  // neither gathers the runs nor stores the report itself.
  auto made = reports.consolidate(most_runs_per_report, "manual", consolidate_learnings);
  if (!made) return failure(made.error());
  return ApiResponse::json(report_json(*made), 201);
}

}  // namespace

std::vector<Route> reflect_routes(const RouteContext& context) {
  auto reports = std::make_shared<ReflectReportRepository>(context.database);
  return {
      {HttpMethod::get, "/api/reflect/reports",
       [reports](const ApiRequest&) { return list_reports(*reports); }},
      {HttpMethod::post, "/api/reflect", [reports](const ApiRequest&) { return reflect_now(*reports); }},
  };
}

}  // namespace kestrune::sidecar
