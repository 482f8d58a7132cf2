/*
 * Answers with performance figures, the corrections given to agents and the ratings of their
 * output. The figures are computed straight from the database, while corrections and ratings go
 * through one CorrectionRepository that the route lambdas share. A new correction has its text and
 * adapter checked before it is stored, and deleting one deactivates it. A single correction can
 * also be traced back to the task, goal and review comment it came from.
 */
#include "sidecar/routes/performance_routes.h"

#include <memory>

#include "sidecar/agents/agent_registry.h"
#include "sidecar/http/request_body.h"
#include "sidecar/ledger/performance_figures.h"
#include "sidecar/store/correction_repository.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// Counted in characters after trimming. The refusal in add_correction spells the number out, so
// change both together.
constexpr std::size_t longest_instruction = 500;

// Absent values become empty strings here, unlike in the paper and plan answers, which pass theirs
// through nullable. A client has to test for "" and not for null.
nlohmann::json correction_json(const Correction& correction) {
  return {{"id", correction.id},
          {"instruction", correction.instruction},
          {"adapter", correction.adapter.value_or("")},
          {"source_review_id", correction.source_review_id.value_or("")},
          {"source_task_id", correction.source_task_id.value_or("")},
          {"exposure_count", correction.exposure_count},
          {"effectiveness_count", correction.effectiveness_count},
          {"active", correction.active},
          {"created_at", correction.created_at}};
}

Result<ApiResponse> add_correction(CorrectionRepository& corrections, const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return body.error();
  // A UTF-8 character can take four bytes, so 500 of them may need 2,000. This first limit is
  // therefore loose, and the exact count is made below on the trimmed text.
  auto instruction = text_field(*body, {"instruction"}, 4 * longest_instruction);
  if (!instruction) return instruction.error();
  std::string text = trimmed(instruction->value_or(""));
  if (text.empty() || character_count(text) > longest_instruction)
    return bad_request("instruction must be 1 to 500 characters.");
  // A correction is for one of the agent CLIs, or for every agent.
  auto adapter = text_field(*body, {"adapter"}, 200);
  if (!adapter) return adapter.error();
  // Without an adapter the check is skipped and the empty value is stored as it is, which is how a
  // correction comes to apply to every agent.
  if (*adapter && !is_cli_agent(**adapter)) {
    std::string names;
    // The names come from the registry, so the message follows when an agent is added there. The
    // comma goes before each name but the first.
    for (const AgentAdapter* cli : cli_agents()) names += (names.empty() ? "" : ", ") + cli->id();
    return bad_request("adapter must be one of " + names + ".");
  }
  auto added = corrections.add(text, *adapter);
  if (!added) return failure(added.error());
  return ApiResponse::json(correction_json(*added), 201);
}

// Where a correction came from, with the titles and comment its ids point at.
Result<ApiResponse> correction_source(Database& database, CorrectionRepository& corrections,
                                      const ApiRequest& request) {
  auto id = id_parameter(request, "correctionId");
  if (!id) return id.error();
  auto found = corrections.find(*id);
  if (!found) return failure(found.error());
  if (!*found) return not_found("Correction");
  const Correction& correction = **found;
  // Filled inside the lambda below. They stay empty when the correction has no source task or the
  // task is gone, and the request still succeeds.
  std::string comment, task_title, goal_title, goal_id;
  auto resolved = database.with_connection([&](Connection& connection) -> Result<void> {
    if (!correction.source_task_id) return {};
    // The left joins keep the task's row when it has no goal or no review, and COALESCE turns the
    // missing columns into empty text.
    auto task = connection.prepare(
        "SELECT t.title, COALESCE(g.title, ''), COALESCE(g.id, ''), COALESCE(r.rejection_comment, '')"
        " FROM tasks t LEFT JOIN goals g ON g.id = t.goal_id LEFT JOIN task_reviews r ON r.task_id = t.id"
        " WHERE t.id = ?1");
    if (!task) return failure(task.error());
    auto row = task->bind(*correction.source_task_id).step();
    if (!row) return failure(row.error());
    // No row is not an error, only a task that no longer exists. The column numbers below follow
    // the order of the SELECT, so a column added there must go last or shift them.
    if (*row) {
      task_title = task->text(0);
      goal_title = task->text(1);
      goal_id = task->text(2);
      comment = task->text(3);
    }
    return {};
  });
  if (!resolved) return failure(resolved.error());
  // The review and task ids come from the correction itself and the goal id from the query. After
  // a task is removed, the trail still names it while the titles and goal id are empty.
  return ApiResponse::json({{"resolved_review_comment", comment},
                            {"resolved_task_title", task_title},
                            {"resolved_goal_title", goal_title},
                            {"effectiveness_count", correction.effectiveness_count},
                            {"exposure_count", correction.exposure_count},
                            {"context_trail",
                             {{"review_id", correction.source_review_id.value_or("")},
                              {"task_id", correction.source_task_id.value_or("")},
                              {"goal_id", goal_id}}}});
}

}  // namespace

std::vector<Route> performance_routes(const RouteContext& context) {
  // The lambdas capture this by reference, which binds them to the context's Database and not to
  // this local name. They stay valid after the return, as long as that Database lives.
  Database& database = context.database;
  auto corrections = std::make_shared<CorrectionRepository>(context.database);
  return {
      {HttpMethod::get, "/api/performance/metrics",
       [&database](const ApiRequest&) -> Result<ApiResponse> {
         auto metrics = performance_metrics(database);
         if (!metrics) return failure(metrics.error());
         return ApiResponse::json(*metrics);
       }},
      {HttpMethod::get, "/api/performance/corrections",
       [corrections](const ApiRequest&) -> Result<ApiResponse> {
         auto active = corrections->active();
         if (!active) return failure(active.error());
         nlohmann::json data = nlohmann::json::array();
         for (const Correction& correction : *active) data.push_back(correction_json(correction));
         return ApiResponse::json({{"data", data}});
       }},
      {HttpMethod::post, "/api/performance/corrections",
       [corrections](const ApiRequest& request) { return add_correction(*corrections, request); }},
      {HttpMethod::get, "/api/performance/corrections/:correctionId",
       [&database, corrections](const ApiRequest& request) {
         return correction_source(database, *corrections, request);
       }},
      {HttpMethod::delete_, "/api/performance/corrections/:correctionId",
       [corrections](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "correctionId");
         if (!id) return id.error();
         // A false result means there was nothing to deactivate, and is answered as not found.
         auto removed = corrections->deactivate(*id);
         if (!removed) return failure(removed.error());
         if (!*removed) return not_found("Correction");
         return ApiResponse::json({{"ok", true}});
       }},
      {HttpMethod::get, "/api/performance/ratings",
       [corrections](const ApiRequest& request) -> Result<ApiResponse> {
         // 20 ratings when the request names no limit, 100 at most.
         auto limit = limit_query(request, 20, 100);
         if (!limit) return limit.error();
         auto ratings = corrections->ratings(*limit);
         if (!ratings) return failure(ratings.error());
         nlohmann::json data = nlohmann::json::array();
         for (const OutputRating& rating : *ratings)
           data.push_back({{"id", rating.id},
                           {"adapter", rating.adapter},
                           {"rating", rating.rating},
                           {"comment", rating.comment.value_or("")},
                           {"created_at", rating.created_at}});
         return ApiResponse::json({{"data", data}});
       }},
  };
}

}  // namespace kestrune::sidecar
