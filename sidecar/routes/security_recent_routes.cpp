/*
 * Lists the most recently updated tasks whose verification report holds a security check. The
 * query keeps only rows with such a report, and scan_json reduces each to its verdict and two
 * lists of findings, with defaults for fields that are missing or of the wrong type.
 */
#include "sidecar/routes/security_recent_routes.h"

#include "sidecar/http/request_body.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

struct CheckedTask {
  std::string id;
  std::string title;
  std::string report;
};

// The security part of a task's verification report; secrets in it are stored masked already.
nlohmann::json scan_json(const CheckedTask& task) {
  // Text that does not parse is discarded rather than thrown on; it is then no object, and check
  // stays null.
  nlohmann::json report = nlohmann::json::parse(task.report, nullptr, false);
  const nlohmann::json* check = nullptr;
  if (report.is_object() && report.contains("securityCheck") && report["securityCheck"].is_object())
    check = &report["securityCheck"];
  auto list = [&](const char* key) {
    // On a const object, operator[] with a missing key is undefined behaviour, so contains must be
    // asked first.
    if (check && check->contains(key) && (*check)[key].is_array()) return (*check)[key];
    return nlohmann::json::array();
  };
  // A check without a readable status is shown as failed rather than passed.
  std::string overall = "fail";
  if (check && check->contains("status") && (*check)["status"].is_string()) overall = (*check)["status"];
  // The lists go out as JSON text inside a string, so the reader has to parse that field again.
  nlohmann::json findings = {{"findings", list("additionalFindings")},
                             {"secret_findings", list("secretFindings")}};
  return {{"id", task.id},
          {"task_title", task.title},
          {"overall", overall},
          {"security_check_json", findings.dump()}};
}

Result<ApiResponse> recent_scans(Database& database, const ApiRequest& request) {
  auto limit = limit_query(request, 10, 50);
  if (!limit) return limit.error();
  auto tasks = database.with_connection([&](Connection& connection) -> Result<std::vector<CheckedTask>> {
    // json_type raises an error on malformed JSON, hence the json_valid test. The rowid settles
    // the order of tasks with equal update times.
    auto statement = connection.prepare(
        "SELECT id, title, verify_json FROM tasks"
        " WHERE verify_json IS NOT NULL AND json_valid(verify_json)"
        " AND json_type(verify_json, '$.securityCheck') = 'object'"
        " ORDER BY updated_at DESC, rowid DESC LIMIT ?1");
    if (!statement) return failure(statement.error());
    statement->bind(*limit);
    return collect_rows(*statement, [](Statement& row) {
      return CheckedTask{row.text(0), row.text(1), row.text(2)};
    });
  });
  if (!tasks) return failure(tasks.error());
  nlohmann::json results = nlohmann::json::array();
  for (const CheckedTask& task : *tasks) results.push_back(scan_json(task));
  return ApiResponse::json({{"results", results}});
}

}  // namespace

std::vector<Route> security_recent_routes(const RouteContext& context) {
  Database& database = context.database;
  return {
      {HttpMethod::get, "/api/security/recent",
       [&database](const ApiRequest& request) { return recent_scans(database, request); }},
  };
}

}  // namespace kestrune::sidecar
