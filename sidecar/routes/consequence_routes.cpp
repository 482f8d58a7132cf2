/*
 * Answers the HTTP routes for a project's protection records, agent trust and consequence rules.
 * Most reads pass through project_handler, which resolves the project named in the query before
 * the route's SQL runs on a connection; the list routes then hand their SQL and a row reader to
 * listed. The trust reset does its update, its log entry and its read back in one transaction. The
 * two rules routes work on a file in the project's folder instead, so they go through
 * local_project, which turns remote projects away. A refusal such as 400 or 404 is returned as an
 * ordinary ApiResponse, while store errors in the database routes leave through failure().
 */
#include "sidecar/routes/consequence_routes.h"

#include <cmath>
#include <functional>
#include <memory>

#include "sidecar/http/request_body.h"
#include "sidecar/security/consequence_rules.h"
#include "sidecar/security/consequences.h"
#include "sidecar/store/project_repository.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

using Json = nlohmann::json;

namespace {

// Bound handed to limit_query by the lists that read a limit, and the fixed row count of the trust
// list, which reads none.
constexpr std::int64_t longest_list = 500;

using Answer = std::function<Result<ApiResponse>(const ApiRequest&, Connection&, const Project&)>;

// The project named by the query value `key`, which must exist.
RouteHandler project_handler(const RouteContext& context, std::string_view key, Answer answer) {
  // The handler lives on after this call returns, so it shares ownership of the repository instead
  // of pointing at a local one.
  auto projects = std::make_shared<ProjectRepository>(context.database);
  // The key is copied because a string_view does not own its characters. The database is held by
  // reference and must outlive the route table.
  return [projects, key = std::string(key), &database = context.database,
          answer = std::move(answer)](const ApiRequest& request) -> Result<ApiResponse> {
    // Two different refusals follow: an error means the id was given but not accepted, and an
    // empty optional means it was not given at all.
    auto id = id_query(request, key);
    if (!id) return id.error();
    if (!*id) return bad_request(key + " is required.");
    auto project = projects->find(**id);
    if (!project) return failure(project.error());
    if (!*project) return not_found("Project");
    // The lambda refers to request and project in this stack frame, so it has to run before
    // with_connection returns and must not be kept for later.
    return database.with_connection(
        [&](Connection& connection) { return answer(request, connection, **project); });
  };
}

// Runs one list query and wraps its rows in an object under `key`. The SQL must take the project
// id as ?1 and the row limit as ?2, because that is the order of the bind below. `read` picks
// columns by position, so reordering a SELECT list means changing its reader too.
Result<ApiResponse> listed(Connection& connection, std::string_view sql, std::string_view project_id,
                           std::int64_t limit, std::string_view key,
                           const std::function<Json(Statement&)>& read) {
  auto statement = connection.prepare(sql);
  if (!statement) return failure(statement.error());
  statement->bind(project_id, limit);
  auto rows = collect_rows(*statement, read);
  if (!rows) return failure(rows.error());
  return ApiResponse::json({{std::string(key), *rows}});
}

// Expects the columns id, adapter, project_id, trust_thousandths, quarantined in exactly this
// order; both the trust list and the reset select them so. Trust is stored as whole thousandths
// and answered as a fraction: 850 becomes 0.85.
Json trust_json(Statement& row) {
  return {{"id", row.text(0)},
          {"adapterId", row.text(1)},
          {"projectId", row.text(2)},
          {"trustScore", static_cast<double>(row.integer(3)) / 1000.0},
          {"quarantined", row.integer(4) != 0}};
}

// Sets the trust of one adapter in one project and lifts its quarantine. The whole body is checked
// before the transaction opens, so a refused request touches no row. An existing trust record is
// required: the reset updates one and does not create it.
Result<ApiResponse> reset_trust(Database& database, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  auto adapter = text_field(*body, {"adapter_id", "adapterId"}, 200);
  if (!adapter) return adapter.error();
  auto project = id_field(*body, {"project_id", "projectId"});
  if (!project) return project.error();
  // The field readers report a bad value as an error and a missing one as an empty optional, so
  // absence needs this check of its own. Past this line both may be dereferenced.
  if (!*adapter || !*project) return bad_request("adapter_id and project_id are required.");
  // The trust given when the request names no score.
  std::int64_t thousandths = first_trust;
  if (const Json* score = find_field(*body, {"score"})) {
    // The type test has to come first, because get<double> throws on a string, for example. Both
    // ends of the range, 0 and 1, are accepted.
    if (!score->is_number() || score->get<double>() < 0 || score->get<double>() > 1)
      return bad_request("score must be a number from 0 to 1.");
    // Rounds to the nearest thousandth instead of cutting off: 0.8006 gives 800.6 and is stored as
    // 801, while 0.8004 is stored as 800. The result lies between 0 and 1000.
    thousandths = std::llround(score->get<double>() * 1000);
  }
  // One transaction covers the new score and its log entry, so they belong together. The lambda
  // has three outcomes: an error for a store failure, an empty optional when no trust record
  // matched, and the record as JSON otherwise.
  auto reset = database.transaction([&](Connection& connection) -> Result<std::optional<Json>> {
    // Clearing quarantined is part of every reset, whatever the score, so even a reset to 0 leaves
    // the adapter out of quarantine.
    auto updated = connection.prepare(
        "UPDATE trust_scores SET trust_thousandths = ?3, quarantined = 0, updated_at = ?4"
        " WHERE adapter = ?1 AND project_id = ?2");
    if (!updated) return std::unexpected(updated.error());
    if (auto done = updated->bind(**adapter, **project, thousandths, now_iso8601()).run(); !done)
      return std::unexpected(done.error());
    // Must be read before the INSERT below, which would replace the count with its own. Leaving
    // here also keeps a reset that changed nothing out of the log.
    if (connection.changes() == 0) return std::optional<Json>();
    // Puts the reset in the table that the log route lists. The project is ?2 and the adapter ?3
    // here, the reverse of the UPDATE, and the bind follows that order.
    auto logged = connection.prepare(
        "INSERT INTO consequence_log (id, project_id, adapter, rule_id, action_taken, severity, detail, "
        "created_at)"
        " VALUES (?1, ?2, ?3, 'user', 'trust_reset', 'low', 'Trust reset by the user', ?4)");
    if (!logged) return std::unexpected(logged.error());
    if (auto done = logged->bind(new_record_id("consequence"), **project, **adapter, now_iso8601()).run();
        !done)
      return std::unexpected(done.error());
    // The answer is built from the stored row, not from the request, so it carries the record's id
    // and the rounded score.
    auto read = connection.prepare(
        "SELECT id, adapter, project_id, trust_thousandths, quarantined FROM trust_scores"
        " WHERE adapter = ?1 AND project_id = ?2");
    if (!read) return std::unexpected(read.error());
    read->bind(**adapter, **project);
    // The UPDATE has just matched this row in the same transaction, so only a failed step is
    // checked for, not a missing row.
    auto row = read->step();
    if (!row) return std::unexpected(row.error());
    return std::optional<Json>(trust_json(*read));
  });
  if (!reset) return failure(reset.error());
  // The empty optional from the transaction: this adapter has no trust record in this project.
  if (!*reset) return not_found("Trust record");
  return ApiResponse::json(**reset);
}

// The rules of a project on this machine; a project on a remote host keeps its file there.
Checked<Project> local_project(ProjectRepository& projects, const ApiRequest& request) {
  auto id = id_parameter(request, "projectId");
  if (!id) return std::unexpected(id.error());
  auto project = projects.find(*id);
  // The error side of Checked is a finished ApiResponse, so a store failure is turned into a 500
  // here and cannot travel on through failure().
  if (!project) return std::unexpected(ApiResponse::error(500, "STORE_FAILED", project.error()));
  if (!*project) return std::unexpected(not_found("Project"));
  // Has to come before the callers use the directory, which for a remote project would be looked
  // up as a path on this machine.
  if ((*project)->remote_host_id)
    return std::unexpected(ApiResponse::error(
        409, "REMOTE_PROJECT", "The rules of a project on a remote host are kept in its folder there."));
  return **project;
}

// Separates rules that are invalid in themselves (422) from a file operation that was refused for
// another reason (409).
ApiResponse rules_problem(const RulesFileProblem& problem) {
  return problem.invalid ? ApiResponse::error(422, "RULES_INVALID", problem.message)
                         : ApiResponse::error(409, "RULES_REFUSED", problem.message);
}

// Reading and saving share this shape, so a client gets the same form back from both. No rules
// give an empty array.
Json rules_answer(const Json& rules) {
  Json answered = Json::array();
  for (const Json& rule : rules) answered.push_back(rule_answer(rule));
  return {{"rules", answered}};
}

}  // namespace

// The repository made here serves the two rules routes; each project_handler call makes its own.
// The edr routes name the project with the query value projectId, the consequences routes with
// project_id.
std::vector<Route> consequence_routes(const RouteContext& context) {
  auto projects = std::make_shared<ProjectRepository>(context.database);
  return {
      {HttpMethod::get, "/api/edr/dashboard",
       project_handler(
           context, "projectId",
           [](const ApiRequest&, Connection& connection, const Project& project) -> Result<ApiResponse> {
             // Three scalar subqueries make exactly one row even when the project has no records;
             // each count is then 0. Tool calls are tied to the project through their run and its
             // goal, so a call whose run has no goal is not counted.
             auto counted = connection.prepare(
                 "SELECT (SELECT COUNT(*) FROM tool_calls c JOIN agent_runs r ON r.id = c.run_id"
                 " JOIN goals g ON g.id = r.goal_id WHERE g.project_id = ?1),"
                 " (SELECT COUNT(*) FROM edr_anomalies WHERE project_id = ?1),"
                 " (SELECT COUNT(*) FROM edr_kills WHERE project_id = ?1)");
             if (!counted) return failure(counted.error());
             counted->bind(project.id);
             auto row = counted->step();
             if (!row) return failure(row.error());
             return ApiResponse::json({{"metrics",
                                        {{"totalEvents", counted->integer(0)},
                                         {"anomalyCount", counted->integer(1)},
                                         {"killCount", counted->integer(2)}}}});
           })},
      {HttpMethod::get, "/api/edr/anomalies",
       project_handler(context, "projectId",
                       [](const ApiRequest& request, Connection& connection,
                          const Project& project) -> Result<ApiResponse> {
                         auto limit = limit_query(request, 50, longest_list);
                         if (!limit) return limit.error();
                         // Newest first, with the id as tie-breaker, so that entries with the same
                         // created_at keep a fixed order and LIMIT cuts at a predictable place.
                         return listed(
                             connection,
                             "SELECT id, description, created_at, adapter, category, severity, action_taken"
                             " FROM edr_anomalies WHERE project_id = ?1 ORDER BY created_at DESC, id DESC"
                             " LIMIT ?2",
                             project.id, *limit, "anomalies", [](Statement& row) {
                               return Json{{"id", row.text(0)},         {"description", row.text(1)},
                                           {"createdAt", row.text(2)},  {"adapterId", row.text(3)},
                                           {"category", row.text(4)},   {"severity", row.text(5)},
                                           {"actionTaken", row.text(6)}};
                             });
                       })},
      {HttpMethod::get, "/api/edr/kills",
       project_handler(
           context, "projectId",
           [](const ApiRequest& request, Connection& connection,
              const Project& project) -> Result<ApiResponse> {
             auto limit = limit_query(request, 20, longest_list);
             if (!limit) return limit.error();
             return listed(connection,
                           "SELECT id, reason, killed_at, adapter, kill_method, kill_success, manual"
                           " FROM edr_kills WHERE project_id = ?1 ORDER BY killed_at DESC, id DESC LIMIT ?2",
                           project.id, *limit, "kills", [](Statement& row) {
                             // SQLite has no boolean column type, so the two flags come as
                             // integers and any value but 0 is true.
                             return Json{{"id", row.text(0)},
                                         {"reason", row.text(1)},
                                         {"killedAt", row.text(2)},
                                         {"adapterId", row.text(3)},
                                         {"killMethod", row.text(4)},
                                         {"killSuccess", row.integer(5) != 0},
                                         {"manual", row.integer(6) != 0}};
                           });
           })},
      {HttpMethod::get, "/api/consequences/trust",
       project_handler(
           context, "project_id",
           [](const ApiRequest&, Connection& connection, const Project& project) -> Result<ApiResponse> {
             // A reset renews updated_at, so the adapter just reset moves to the top of this list.
             return listed(connection,
                           "SELECT id, adapter, project_id, trust_thousandths, quarantined FROM trust_scores"
                           " WHERE project_id = ?1 ORDER BY updated_at DESC, id DESC LIMIT ?2",
                           project.id, longest_list, "trust", trust_json);
           })},
      {HttpMethod::post, "/api/consequences/trust/reset",
       [&database = context.database](const ApiRequest& request) { return reset_trust(database, request); }},
      {HttpMethod::get, "/api/consequences/log",
       project_handler(
           context, "project_id",
           [](const ApiRequest& request, Connection& connection,
              const Project& project) -> Result<ApiResponse> {
             auto limit = limit_query(request, 50, longest_list);
             if (!limit) return limit.error();
             // Includes the entries that reset_trust writes, which carry the action trust_reset.
             return listed(
                 connection,
                 "SELECT id, detail, created_at, adapter, action_taken, severity FROM consequence_log"
                 " WHERE project_id = ?1 ORDER BY created_at DESC, id DESC LIMIT ?2",
                 project.id, *limit, "logs", [](Statement& row) {
                   return Json{{"id", row.text(0)},          {"detail", row.text(1)},
                               {"createdAt", row.text(2)},   {"adapterId", row.text(3)},
                               {"actionTaken", row.text(4)}, {"severity", row.text(5)}};
                 });
           })},
      {HttpMethod::get, "/api/projects/:projectId/rules",
       [projects](const ApiRequest& request) -> Result<ApiResponse> {
         auto project = local_project(*projects, request);
         if (!project) return project.error();
         // The rules are read from the project's folder on each request, so edits made to the file
         // by hand show up without a restart.
         auto rules = read_project_rules(project->directory);
         if (!rules) return rules_problem(rules.error());
         return ApiResponse::json(rules_answer(*rules));
       }},
      {HttpMethod::put, "/api/projects/:projectId/rules",
       [projects](const ApiRequest& request) -> Result<ApiResponse> {
         auto project = local_project(*projects, request);
         if (!project) return project.error();
         auto body = json_object_body(request);
         if (!body) return body.error();
         // A missing key gets its own message; a value of the wrong shape is left to
         // checked_rules. The iterator points into body, which must stay alive until the check is
         // done.
         auto found = body->find("rules");
         if (found == body->end()) return bad_request("rules is required.");
         auto rules = checked_rules(*found);
         if (!rules) return bad_request(rules.error());
         // Writing comes last, after the project, the body and the rules have all been accepted,
         // so a refused request leaves the file as it was.
         if (auto written = write_project_rules(project->directory, *rules); !written)
           return rules_problem(written.error());
         // Answers with the checked rules that were written, not with the raw request.
         return ApiResponse::json(rules_answer(*rules));
       }},
  };
}

}  // namespace kestrune::sidecar
