/*
 * Stores plans and their steps in two tables and moves both from status to status. Reading takes
 * two passes: the plan rows come first, then add_steps fetches the steps for them and hands them
 * out by plan id. Status changes put their condition in the WHERE clause of one UPDATE, so a row
 * in another state stays as it is. A plan's completion follows from its steps: set_step_status
 * checks for it in the same transaction as the step's change, and complete_if_finished runs the
 * same check alone.
 */
#include "sidecar/store/plan_repository.h"

#include <map>

#include "sidecar/store/record_ids.h"
#include "sidecar/store/statement_rows.h"

namespace kestrune::sidecar {

namespace {

// A null ?1 switches the filter off, so one text serves the filtered and the unfiltered list. The
// page and the count both use it, which keeps the total in line with the records.
constexpr std::string_view plan_filter = " WHERE (?1 IS NULL OR status = ?1)";

// Reads by position: the SELECT must name id, title, status and created_at in this order. The
// steps stay empty until add_steps fills them.
Plan read_plan(Statement& row) { return {row.text(0), row.text(1), row.text(2), row.text(3), {}}; }

// Fills in the steps of `plans` from the step rows `sql` selects, which name the plan first.
template <typename... Values>
Result<void> add_steps(Connection& connection, std::vector<Plan>& plans, const std::string& sql,
                       const Values&... values) {
  auto statement = connection.prepare(sql);
  if (!statement) return failure(statement.error());
  // Grouping by plan id lets one query serve many plans. Within a plan the rows keep the order
  // they arrive in, so the ORDER BY of `sql` decides the order of the steps.
  std::map<std::string, std::vector<PlanStep>> steps;
  statement->bind(values...);
  for (;;) {
    auto row = statement->step();
    if (!row) return failure(row.error());
    if (!*row) break;
    // Column 0 is the plan id that picks the group; columns 1 to 7 follow step_columns.
    steps[statement->text(0)].push_back({statement->text(1), statement->integer(2), statement->text(3),
                                         statement->optional_text(4), statement->text(5),
                                         statement->optional_text(6), statement->integer(7) != 0});
  }
  // Reached only after every row was read, so an error leaves `plans` untouched. A plan without
  // step rows gets an empty list, because the map creates the missing entry.
  for (Plan& plan : plans) plan.steps = std::move(steps[plan.id]);
  return {};
}

// add_steps reads these columns by position, so a change here needs the same change there. The
// RETURNING list in set_step_status has no plan_id, which puts its indexes one lower.
constexpr std::string_view step_columns =
    "SELECT plan_id, id, step_order, title, description, status, promoted_to_goal_id, runs_in_sequence"
    " FROM plan_steps";

// Inside a transaction: a plan that may still finish, whose steps are all completed or skipped.
Result<void> complete_finished_plan(Connection& connection, std::string_view plan_id) {
  // The first EXISTS keeps a plan without steps from completing, since NOT EXISTS alone holds for
  // an empty set. Steps that are completed and skipped complete the plan; completed and pending
  // leave it. A plan that does not qualify is no error: the UPDATE then simply matches no row.
  auto statement = connection.prepare(
      "UPDATE plans SET status = 'completed' WHERE id = ?1 AND status IN ('active', 'executing', 'failed')"
      " AND EXISTS (SELECT 1 FROM plan_steps WHERE plan_id = ?1)"
      " AND NOT EXISTS (SELECT 1 FROM plan_steps WHERE plan_id = ?1 AND status NOT IN ('completed', "
      "'skipped'))");
  if (!statement) return failure(statement.error());
  return statement->bind(plan_id).run();
}

}  // namespace

Result<Page<Plan>> PlanRepository::list(const PlanFilter& filter) {
  return database_.with_connection([&](Connection& connection) -> Result<Page<Plan>> {
    // The rowid settles ties between plans created at the same moment. The order must be
    // unambiguous because this text runs twice, and both runs have to pick the same plans.
    const std::string page = "SELECT id, title, status, created_at FROM plans" + std::string(plan_filter) +
                             " ORDER BY created_at DESC, rowid DESC LIMIT ?2";
    auto statement = connection.prepare(page);
    if (!statement) return failure(statement.error());
    auto plans = collect_rows(statement->bind(filter.status, filter.limit), read_plan);
    if (!plans) return failure(plans.error());
    // The page query is nested here, so one statement fetches the steps of just the plans on the
    // page, with the same two values bound. The inner SELECT id cuts its four columns down to the
    // single one that IN accepts.
    auto steps = add_steps(connection, *plans,
                           std::string(step_columns) + " WHERE plan_id IN (SELECT id FROM (" + page +
                               ")) ORDER BY plan_id, step_order, rowid",
                           filter.status, filter.limit);
    if (!steps) return failure(steps.error());
    // Counts without the limit: with 70 matching plans and a limit of 50, the page holds 50
    // records and the total is 70.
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
    // An unknown id is a successful, empty answer, not a failure.
    if (plans->empty()) return std::nullopt;
    auto steps = add_steps(connection, *plans,
                           std::string(step_columns) + " WHERE plan_id = ?1 ORDER BY step_order, rowid", id);
    if (!steps) return failure(steps.error());
    return std::move(plans->front());
  });
}

Result<Plan> PlanRepository::create(std::string_view title, const std::vector<NewStep>& steps) {
  // Made before the transaction because each step row refers to it and the plan is looked up by it
  // afterwards.
  const std::string id = new_record_id("plan");
  // The plan row goes in before the steps that name it, all in one transaction; the first insert
  // that fails ends it with that error.
  auto stored = database_.transaction([&](Connection& connection) -> Result<void> {
    auto plan =
        connection.prepare("INSERT INTO plans (id, title, status, created_at) VALUES (?1, ?2, 'active', ?3)");
    if (!plan) return failure(plan.error());
    if (auto made = plan->bind(id, title, now_iso8601()).run(); !made) return made;
    for (std::size_t index = 0; index < steps.size(); ++index) {
      auto step = connection.prepare(
          "INSERT INTO plan_steps (id, plan_id, step_order, title, description, status)"
          " VALUES (?1, ?2, ?3, ?4, ?5, 'pending')");
      if (!step) return failure(step.error());
      // Orders count from 1: the step at index 0 gets 1, and three steps get 1, 2 and 3.
      auto made = step->bind(new_record_id("step"), id, static_cast<std::int64_t>(index + 1),
                             steps[index].title, steps[index].description)
                      .run();
      if (!made) return made;
    }
    return {};
  });
  if (!stored) return failure(stored.error());
  // Reading the plan back also brings the step columns that the INSERT leaves to the database,
  // such as runs_in_sequence. It happens after the transaction call has returned, as find takes
  // the connection itself.
  auto found = find(id);
  if (!found) return failure(found.error());
  if (!*found) return failure("The new plan was not stored.");
  return std::move(**found);
}

Result<bool> PlanRepository::promote_step(std::string_view plan_id, std::string_view step_id,
                                          std::string_view goal_id, StepPromotion promotion) {
  return database_.with_connection([&](Connection& connection) -> Result<bool> {
    // The check and the change are one statement, so a step that already has a goal keeps it and a
    // second promotion gets false. With `started` the step becomes in_progress; with `waiting` or
    // `in_sequence` its status stays, say pending, and only `in_sequence` sets runs_in_sequence to
    // 1.
    auto statement = connection.prepare(
        "UPDATE plan_steps SET promoted_to_goal_id = ?3,"
        " status = CASE WHEN ?4 THEN 'in_progress' ELSE status END, runs_in_sequence = ?5"
        " WHERE plan_id = ?1 AND id = ?2 AND promoted_to_goal_id IS NULL"
        " AND status NOT IN ('completed', 'skipped') RETURNING id");
    if (!statement) return failure(statement.error());
    // RETURNING yields a row only when the UPDATE matched, so whether step finds a row is the
    // answer itself.
    return statement
        ->bind(plan_id, step_id, goal_id, promotion == StepPromotion::started,
               promotion == StepPromotion::in_sequence)
        .step();
  });
}

Result<std::optional<PlanStep>> PlanRepository::set_step_status(std::string_view plan_id,
                                                                std::string_view step_id,
                                                                std::string_view status) {
  // One transaction spans the step's change and the plan's completion that may follow from it.
  return database_.transaction([&](Connection& connection) -> Result<std::optional<PlanStep>> {
    auto statement = connection.prepare(
        "UPDATE plan_steps SET status = ?3 WHERE plan_id = ?1 AND id = ?2"
        " RETURNING id, step_order, title, description, status, promoted_to_goal_id, runs_in_sequence");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(plan_id, step_id, status).step();
    if (!row) return failure(row.error());
    if (!*row) return std::optional<PlanStep>();
    // Copies the row before the statement is stepped again, because its columns can be read only
    // while it stands on the row.
    PlanStep step{statement->text(0),          statement->integer(1), statement->text(2),
                  statement->optional_text(3), statement->text(4),    statement->optional_text(5),
                  statement->integer(6) != 0};
    // Steps past the returned row so the UPDATE has run to its end before the next statement
    // starts.
    if (auto finished = statement->step(); !finished) return failure(finished.error());
    // The check must come after the step's UPDATE to see the new status. It writes to the plans
    // table only, so the copied step is still current when returned.
    if (auto completed = complete_finished_plan(connection, plan_id); !completed)
      return failure(completed.error());
    return step;
  });
}

Result<bool> PlanRepository::move(std::string_view plan_id, std::string_view status,
                                  std::initializer_list<std::string_view> from) {
  return database_.with_connection([&](Connection& connection) -> Result<bool> {
    // json_each turns one bound JSON array into rows, so a list of any length fits a single
    // placeholder. Testing the old status inside the UPDATE settles races: when two callers move a
    // plan from active to executing, the second finds it executing and gets false.
    auto statement = connection.prepare(
        "UPDATE plans SET status = ?2 WHERE id = ?1 AND status IN (SELECT value FROM json_each(?3)) "
        "RETURNING id");
    if (!statement) return failure(statement.error());
    return statement->bind(plan_id, status, state_list(from)).step();
  });
}

Result<void> PlanRepository::complete_if_finished(std::string_view plan_id) {
  // Succeeds whether or not the plan was completed, so the caller cannot tell the two apart from
  // the result.
  return database_.with_connection(
      [&](Connection& connection) { return complete_finished_plan(connection, plan_id); });
}

Result<std::vector<std::string>> PlanRepository::executing_plans() {
  return database_.with_connection([](Connection& connection) -> Result<std::vector<std::string>> {
    // The rowid order keeps the answer in the same order from call to call.
    auto statement = connection.prepare("SELECT id FROM plans WHERE status = 'executing' ORDER BY rowid");
    if (!statement) return failure(statement.error());
    return collect_rows(*statement, [](Statement& row) { return row.text(0); });
  });
}

Result<std::optional<std::string>> PlanRepository::plan_running_goal(std::string_view goal_id) {
  return database_.with_connection([&](Connection& connection) -> Result<std::optional<std::string>> {
    // A goal promoted as `started` or `waiting` has runs_in_sequence 0 and so gives null here,
    // although its step records the goal.
    auto statement = connection.prepare(
        "SELECT plan_id FROM plan_steps WHERE promoted_to_goal_id = ?1 AND runs_in_sequence = 1 LIMIT 1");
    if (!statement) return failure(statement.error());
    auto row = statement->bind(goal_id).step();
    if (!row) return failure(row.error());
    if (!*row) return std::optional<std::string>();
    return std::optional<std::string>(statement->text(0));
  });
}

}  // namespace kestrune::sidecar
