/*
 * Answers for an organisation's review assignments: listing them, claiming one, and giving a
 * reviewer the material of a task. Each handler reads its path ids and then asks member_of, before
 * it touches assignments, tasks or diffs. The refusal of member_of is a finished ApiResponse that
 * the handler passes on, kept apart from a store failure. All handlers share one ReviewStores,
 * which the routes keep alive.
 */
#include "sidecar/routes/review_routes.h"

#include <algorithm>
#include <expected>
#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/http/request_body.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/account_repository.h"
#include "sidecar/store/agent_run_repository.h"
#include "sidecar/store/review_assignment_repository.h"
#include "sidecar/store/task_repository.h"

namespace kestrune::sidecar {

namespace {

nlohmann::json assignment_json(const ReviewAssignment& assignment) {
  nlohmann::json record = {{"id", assignment.id},
                           {"adapter", assignment.adapter},
                           {"title", assignment.title},
                           {"assigneeUserId", nullable(assignment.assignee_user_id)},
                           {"status", assignment.status},
                           {"priority", assignment.priority},
                           {"kestruneerIdentity", assignment.sender_identity},
                           {"orgTaskId", assignment.org_task_id}};
  // The e-mail and the deadline are left out when unset, whereas assigneeUserId is always present
  // and null when nobody is assigned.
  if (assignment.assignee_email) record["assigneeEmail"] = *assignment.assignee_email;
  if (assignment.escalation_deadline) record["escalationDeadline"] = *assignment.escalation_deadline;
  return record;
}

// Membership comes from two places in the account: its team organisation, or an entry with the
// same id in the stored JSON list.
bool is_member(const Account& account, std::string_view org_id) {
  if (account.team_org_id == org_id) return true;
  nlohmann::json orgs = parsed_or(account.orgs_json, nlohmann::json::array());
  // Stored JSON of another type than an array counts as no further organisations.
  if (!orgs.is_array()) return false;
  return std::ranges::any_of(orgs, [&](const nlohmann::json& org) {
    // value() throws on anything but an object, so is_object has to come first. An entry without
    // an id yields null, which equals no text.
    return org.is_object() && org.value("id", nlohmann::json()) == org_id;
  });
}

// The repositories are held by value, the database and the runner by reference, so those two must
// outlive the routes.
struct ReviewStores {
  Database& database;
  AccountRepository accounts;
  ReviewAssignmentRepository assignments;
  TaskRepository tasks;
  AgentRunner& runner;
};

// The signed-in account when it belongs to the organisation, else the refusal to answer.
using Membership = std::expected<Account, ApiResponse>;

// The result has two layers: the outer error is a failure to read the account, the inner one the
// 401 or 403 to send. A caller must check both before it reads the account.
Result<Membership> member_of(ReviewStores& stores, std::string_view org_id) {
  auto account = stores.accounts.signed_in();
  if (!account) return failure(account.error());
  if (!*account)
    return Membership(std::unexpect,
                      ApiResponse::error(401, "SIGN_IN_REQUIRED", "Sign in to see your team's reviews."));
  if (!is_member(**account, org_id))
    return Membership(std::unexpect,
                      ApiResponse::error(403, "NOT_A_MEMBER", "You are not a member of this organisation."));
  return Membership(std::move(**account));
}

Result<ApiResponse> list_assignments(ReviewStores& stores, const ApiRequest& request) {
  auto org = id_parameter(request, "orgId");
  if (!org) return org.error();
  auto member = member_of(stores, *org);
  if (!member) return failure(member.error());
  // Here the store has answered; what remains is the refusal, returned as it is.
  if (!*member) return member->error();
  auto list = stores.assignments.list(*org);
  if (!list) return failure(list.error());
  nlohmann::json assignments = nlohmann::json::array();
  for (const ReviewAssignment& assignment : *list) assignments.push_back(assignment_json(assignment));
  return ApiResponse::json({{"assignments", assignments}});
}

Result<ApiResponse> claim_assignment(ReviewStores& stores, const ApiRequest& request) {
  auto org = id_parameter(request, "orgId");
  if (!org) return org.error();
  auto id = id_parameter(request, "assignmentId");
  if (!id) return id.error();
  auto member = member_of(stores, *org);
  if (!member) return failure(member.error());
  if (!*member) return member->error();
  const Account& account = **member;
  // The sign-in service's user id, which the page compares assignees with; a sign-in kept before
  // the id was known claims with its e-mail or login.
  std::optional<std::string> user_id = account.id      ? account.id
                                       : account.email ? account.email
                                                       : account.github_login;
  // Claiming needs some identity to record as the assignee, so an account with none of the three
  // is refused before the store is asked.
  if (!user_id)
    return ApiResponse::error(409, "NO_USER_IDENTITY",
                              "The signed-in account has no user id, e-mail or login to claim with.");

  auto claim = stores.assignments.claim(*org, *id, {*user_id, account.email});
  if (!claim) return failure(claim.error());
  // Only a successful claim leaves the switch. The assignment is dereferenced after it, so a new
  // outcome without an assignment must return from here.
  switch (claim->outcome) {
    case ClaimOutcome::missing:
      return not_found("Assignment");
    case ClaimOutcome::closed:
      return ApiResponse::error(409, "ASSIGNMENT_CLOSED", "The assignment is no longer open for review.");
    case ClaimOutcome::taken:
      return ApiResponse::error(409, "ALREADY_CLAIMED", "Another member has already claimed the assignment.");
    case ClaimOutcome::claimed:
      break;
  }
  return ApiResponse::json(assignment_json(*claim->assignment));
}

// What a reviewer reads of an organisation task that this server ran: its description, the
// unified diff of its latest run and the files that run changed.
Result<ApiResponse> review_artifacts(ReviewStores& stores, const ApiRequest& request) {
  auto org = id_parameter(request, "orgId");
  if (!org) return org.error();
  auto id = id_parameter(request, "orgTaskId");
  if (!id) return id.error();
  auto member = member_of(stores, *org);
  if (!member) return failure(member.error());
  if (!*member) return member->error();
  auto task = stores.tasks.find(*id);
  if (!task) return failure(task.error());
  if (!*task) return not_found("Task");
  auto runs =
      stores.database.with_connection([&](Connection& connection) { return runs_of_task(connection, *id); });
  if (!runs) return failure(runs.error());
  std::string patch;
  nlohmann::json files = nlohmann::json::array();
  // Only the first run in the list is looked at. With no run, no worktree or a failing diff, the
  // answer is still a success, with an empty diff and no files, so the reviewer gets at least the
  // summary.
  if (!runs->empty() && runs->front().worktree) {
    if (auto diff = stores.runner.diff(runs->front().id)) {
      patch = std::move(diff->patch);
      for (const ChangedFile& file : diff->files) files.push_back(file.path);
    }
  }
  const Task& found = **task;
  // A task without a description is summed up by its title.
  return ApiResponse::json({{"summary", found.description.empty() ? found.title : found.description},
                            {"diff", patch},
                            {"filesChanged", files}});
}

}  // namespace

std::vector<Route> review_routes(const RouteContext& context) {
  // Made once and shared, so the handlers work on the same repositories and no request has to
  // build them.
  auto stores = std::make_shared<ReviewStores>(ReviewStores{
      context.database, AccountRepository(context.database), ReviewAssignmentRepository(context.database),
      TaskRepository(context.database), context.runner});
  return {
      {HttpMethod::get, "/api/orgs/:orgId/assignments",
       [stores](const ApiRequest& request) { return list_assignments(*stores, request); }},
      {HttpMethod::post, "/api/orgs/:orgId/assignments/:assignmentId/claim",
       [stores](const ApiRequest& request) { return claim_assignment(*stores, request); }},
      {HttpMethod::get, "/api/orgs/:orgId/review-artifacts/:orgTaskId",
       [stores](const ApiRequest& request) { return review_artifacts(*stores, request); }},
  };
}

}  // namespace kestrune::sidecar
