#include "sidecar/routes/report_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/routes/request_body.h"
#include "sidecar/store/report_repository.h"

namespace kestrune::sidecar {

namespace http = boost::beast::http;

namespace {

// The page sends at most 500 characters of stack and 300 of component stack; these leave room
// for multi-byte characters and cut anything larger.
constexpr std::size_t longest_error = 4000;
constexpr std::size_t longest_stack = 4000;
constexpr std::size_t longest_detail = 4000;
// A body this long cannot hold a detail that fits; it is refused before the detail is written out.
constexpr std::size_t longest_track_body = 4 * longest_detail;

const ApiResponse no_content{204, "", ""};

Result<ApiResponse> track(ReportRepository& reports, const ApiRequest& request) {
  if (request.message.body().size() > longest_track_body) return bad_request("detail is too large.");
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto event = text_field(*body, {"event"}, 200);
  if (!event) return event.error();
  if (!*event || (*event)->empty()) return bad_request("event is required.");
  auto detail = body->find("detail");
  std::string detail_json = detail == body->end() ? "null" : dump_json(*detail);
  if (detail_json.size() > longest_detail) return bad_request("detail is too large.");
  if (auto stored = reports.add_telemetry_event(**event, detail_json); !stored)
    return failure(stored.error());
  return no_content;
}

Result<ApiResponse> log_debug(ReportRepository& reports, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto error = text_field(*body, {"error"}, longest_error);
  if (!error) return error.error();
  auto stack = text_field(*body, {"stack"}, longest_stack);
  if (!stack) return stack.error();
  auto component = text_field(*body, {"component"}, longest_stack);
  if (!component) return component.error();
  // A thrown value without a message still counts as a report, with an empty error text.
  DebugReport report{error->value_or(""), *stack, *component};
  if (auto stored = reports.add_debug_report(report); !stored) return failure(stored.error());
  return no_content;
}

}  // namespace

std::vector<Route> report_routes(const RouteContext& context) {
  auto reports = std::make_shared<ReportRepository>(context.database);
  return {
      {http::verb::post, "/api/telemetry/track",
       [reports](const ApiRequest& request) { return track(*reports, request); }},
      {http::verb::post, "/api/log-debug",
       [reports](const ApiRequest& request) { return log_debug(*reports, request); }},
  };
}

}  // namespace kestrune::sidecar
