/*
 * Decides whether a task may be approved, checking for a blocking rule first and then, for tasks
 * of the "block" tier, for unchecked checklist items. The checklist comes from the task's spec and
 * goes through the store, so asking for a refusal can also write. Errors from either check are
 * passed on as failures and are distinct from a refusal.
 */
#include "sidecar/review/approval_gate.h"

#include <algorithm>
#include <string_view>

#include "sidecar/review/diff_checks.h"
#include "sidecar/security/consequences.h"
#include "sidecar/store/spec_repository.h"

namespace kestrune::sidecar {

namespace {

constexpr std::string_view open_checklist_refusal = "Resolve all checklist items before approving";

// The task's own spec wins; when it is unset or cannot be found, the first spec of the goal with
// the role "spec" is used. A failed lookup gives no spec rather than an error.
std::optional<Spec> spec_of(Database& database, const Task& task) {
  SpecRepository specs(database);
  if (task.spec_id) {
    if (auto spec = specs.find(*task.spec_id); spec && *spec) return **spec;
  }
  if (!task.goal_id) return std::nullopt;
  auto of_goal = specs.of_goal(*task.goal_id);
  if (!of_goal) return std::nullopt;
  for (const Spec& spec : *of_goal) {
    if (spec.agent_role == "spec") return spec;
  }
  return std::nullopt;
}

}  // namespace

Result<std::vector<ChecklistItem>> task_checklist(Database& database, const Task& task) {
  std::optional<Spec> spec = spec_of(database, task);
  // Without a spec the list handed to the store is empty.
  std::vector<std::string> items = spec ? checklist_from_spec(spec->content) : std::vector<std::string>{};
  return database.transaction(
      [&](Connection& connection) { return keep_checklist(connection, task.id, items); });
}

Result<std::optional<ApprovalRefusal>> approval_refusal(Database& database, const Task& task) {
  auto rule =
      database.with_connection([&](Connection& connection) { return blocking_rule(connection, task.id); });
  if (!rule) return failure(rule.error());
  if (*rule)
    return ApprovalRefusal{"MERGE_BLOCKED",
                           "The rule \"" + **rule + "\" blocks this task's merge; it cannot be approved."};
  if (task.hitl_tier == "block") {
    auto checklist = task_checklist(database, task);
    if (!checklist) return failure(checklist.error());
    // Only "unchecked" holds the approval back, so an empty checklist passes.
    if (std::ranges::any_of(*checklist, [](const ChecklistItem& item) { return item.state == "unchecked"; }))
      return ApprovalRefusal{"CHECKLIST_OPEN", std::string(open_checklist_refusal)};
  }
  return std::nullopt;
}

}  // namespace kestrune::sidecar
