#include "sidecar/store/plan_repository.h"

#include <map>

#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

constexpr std::string_view plan_filter = " WHERE (?1 IS NULL OR status = ?1)";

Plan read_plan(Statement& row) { return {row.text(0), row.text(1), row.text(2), row.text(3), {}}; }

// Fills in the steps of `plans` from the step rows `sql` selects, which name the plan first.
template <typename... Values>
Result<void> add_steps(Connection& connection, std::vector<Plan>& plans, const std::string& sql,
                       const Values&... values) {
  auto statement = connection.prepare(sql);
  if (!statement) return failure(statement.error());
  std::map<std::string, std::vector<PlanStep>> steps;
  statement->bind(values...);
  for (;;) {
    auto row = statement->step();
    if (!row) return failure(row.error());
    if (!*row) break;
    steps[statement->text(0)].push_back({statement->text(1), statement->integer(2), statement->text(3),
                                         statement->optional_text(4), statement->text(5),
                                         statement->optional_text(6)});
  }
  for (Plan& plan : plans) plan.steps = std::move(steps[plan.id]);
  return {};
}

constexpr std::string_view step_columns =
    "SELECT plan_id, id, step_order, title, description, status, promoted_to_goal_id FROM plan_steps";

}  // namespace

Result<Page<Plan>> PlanRepository::list(const PlanFilter& filter) {
  return database_.with_connection([&](Connection& connection) -> Result<Page<Plan>> {
    const std::string page = "SELECT id, title, status, created_at FROM plans" + std::string(plan_filter) +
                             " ORDER BY created_at DESC, rowid DESC LIMIT ?2";
    auto statement = connection.prepare(page);
    if (!statement) return failure(statement.error());
    auto plans = collect_rows(statement->bind(filter.status, filter.limit), read_plan);
    if (!plans) return failure(plans.error());
    auto steps = add_steps(connection, *plans,
                           std::string(step_columns) + " WHERE plan_id IN (SELECT id FROM (" + page +
                               ")) ORDER BY plan_id, step_order, rowid",
                           filter.status, filter.limit);
    if (!steps) return failure(steps.error());
    auto count = connection.prepare("SELECT COUNT(*) FROM plans" + std::string(plan_filter));
    if (!count) return failure(count.error());
    auto total = single_integer(count->bind(filter.status));
    if (!total) return failure(total.error());
    return Page<Plan>{std::move(*plans), *total};
  });
}

Result<std::optional<Plan>> PlanRepository::find(std::string_view id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<Plan>> {
    auto statement = connection.prepare("SELECT id, title, status, created_at FROM plans WHERE id = ?1");
    if (!statement) return failure(statement.error());
    auto plans = collect_rows(statement->bind(id), read_plan);
    if (!plans) return failure(plans.error());
    if (plans->empty()) return std::nullopt;
    auto steps = add_steps(connection, *plans,
                           std::string(step_columns) + " WHERE plan_id = ?1 ORDER BY step_order, rowid", id);
    if (!steps) return failure(steps.error());
    return std::move(plans->front());
  });
}

}  // namespace kestrune::sidecar
