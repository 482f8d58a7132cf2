/*
 * Answers for a project's security findings and for the user's acknowledgements of them. The
 * reading routes share scan_handler, which resolves the project from the request and runs the
 * route's own answer function on a connection. Acknowledging and revoking each run in a
 * transaction instead and do not look up a project. Store errors end as failures, while expected
 * outcomes such as an unknown finding get answers of their own.
 */
#include "sidecar/routes/security_scan_routes.h"

#include <functional>
#include <memory>

#include "sidecar/http/request_body.h"
#include "sidecar/routes/project_routes.h"
#include "sidecar/security/security_findings.h"

namespace kestrune::sidecar {

namespace {

using ScanAnswer = std::function<Result<ApiResponse>(Connection&, const Project&)>;

// Wraps an answer function into a route handler, so that the project lookup and its refusals are
// written once. The function is moved into the handler and called again for each request.
RouteHandler scan_handler(const RouteContext& context, ScanAnswer answer) {
  auto projects = std::make_shared<ProjectRepository>(context.database);
  return [projects, &database = context.database,
          answer = std::move(answer)](const ApiRequest& request) -> Result<ApiResponse> {
    auto project = queried_project(*projects, request);
    // First a failed lookup, then a refusal that is ready to send; the project may be read only
    // after both checks.
    if (!project) return failure(project.error());
    if (!*project) return project->error();
    // The answer gets references to the connection and to a project local to this call, so it must
    // not keep either.
    return database.with_connection([&](Connection& connection) { return answer(connection, **project); });
  };
}

Result<ApiResponse> acknowledge(Database& database, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto result = id_field(*body, {"verifyResultId", "verify_result_id"});
  if (!result) return result.error();
  auto hash = text_field(*body, {"findingHash", "finding_hash"}, 128);
  if (!hash) return hash.error();
  auto reason = text_field(*body, {"reason"}, longest_acknowledgement_reason);
  if (!reason) return reason.error();
  // A missing field is no error to the readers above, only an empty optional. It has to be caught
  // here, since the transaction dereferences both.
  if (!*result || !*hash) return bad_request("verifyResultId and findingHash are required.");
  // One transaction, so what acknowledge_finding reads and what it writes belong together.
  auto made = database.transaction([&](Connection& connection) {
    return acknowledge_finding(connection, **result, **hash, reason->value_or(""));
  });
  if (!made) return failure(made.error());
  // Only a new acknowledgement leaves the switch; the other outcomes have made nothing that a 201
  // could name.
  switch (made->outcome) {
    case AcknowledgeOutcome::unknown_finding:
      return not_found("Finding");
    case AcknowledgeOutcome::already_acknowledged:
      return ApiResponse::error(409, "ALREADY_ACKNOWLEDGED", "The finding has been acknowledged already.");
    case AcknowledgeOutcome::acknowledged:
      break;
  }
  return ApiResponse::json({{"id", made->id}}, 201);
}

Result<ApiResponse> revoke(Database& database, const ApiRequest& request) {
  auto id = id_parameter(request, "acknowledgmentId");
  if (!id) return id.error();
  auto removed =
      database.transaction([&](Connection& connection) { return revoke_acknowledgement(connection, *id); });
  // Two different ends: an error means the store failed, while false means there was no
  // acknowledgement with this id.
  if (!removed) return failure(removed.error());
  if (!*removed) return not_found("Acknowledgement");
  return ApiResponse{204, "", ""};
}

}  // namespace

std::vector<Route> security_scan_routes(const RouteContext& context) {
  return {
      {HttpMethod::get, "/api/security/summary",
       scan_handler(context,
                    [](Connection& connection, const Project& project) -> Result<ApiResponse> {
                      auto findings = project_findings(connection, project.id);
                      if (!findings) return failure(findings.error());
                      // The summary is worked out from the findings just read on the same
                      // connection, so they are not loaded twice.
                      auto summary = security_summary(connection, project.id, *findings);
                      if (!summary) return failure(summary.error());
                      return ApiResponse::json(*summary);
                    })},
      {HttpMethod::get, "/api/security/findings",
       scan_handler(context,
                    [](Connection& connection, const Project& project) -> Result<ApiResponse> {
                      auto findings = project_findings(connection, project.id);
                      if (!findings) return failure(findings.error());
                      return ApiResponse::json(findings_answer(*findings));
                    })},
      {HttpMethod::get, "/api/security/history",
       scan_handler(context,
                    [](Connection& connection, const Project& project) -> Result<ApiResponse> {
                      auto history = scan_history(connection, project.id);
                      if (!history) return failure(history.error());
                      return ApiResponse::json(*history);
                    })},
      {HttpMethod::post, "/api/security/acknowledge",
       [&database = context.database](const ApiRequest& request) { return acknowledge(database, request); }},
      {HttpMethod::delete_, "/api/security/acknowledge/:acknowledgmentId",
       [&database = context.database](const ApiRequest& request) { return revoke(database, request); }},
  };
}

}  // namespace kestrune::sidecar
