/*
 * Turns plan steps into goals and runs an approved plan's goals one after the other. Goal ends
 * come in as broadcast events: the listener only queues the goal's id in the inbox, and the
 * follower thread takes it out and calls `reconcile`. That method rereads the plan and the goal
 * from the store and decides from their statuses what comes next, so a sequence's progress
 * survives a restart. `changing_` keeps plan changes apart, while the inbox has its own mutex so
 * that a broadcast never waits for store work.
 */
#include "sidecar/pipeline/plan_execution.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "sidecar/events/live_events.h"
#include "sidecar/store/profile_repository.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

namespace {

RunRefusal plan_refusal(int status, std::string code, std::string message) {
  return {status, std::move(code), std::move(message)};
}

RunRefusal plan_store_failure(const std::string& error) { return plan_refusal(500, "STORE_FAILED", error); }

// `reconcile` later tells "done", which lets the sequence go on, from the other two, which stop
// it.
bool ends_goal(std::string_view status) {
  return status == "done" || status == "failed" || status == "cancelled";
}

}  // namespace

PlanExecution::PlanExecution(Database& database, LiveEventChannel& events, GoalPipeline& pipeline)
    : database_(database), events_(events), pipeline_(pipeline), plans_(database) {
  // The listener holds its own share of the inbox and not `this`, so an event delivered after
  // destruction finds a live inbox marked closed. It is registered before the follower's first
  // look at the store, so a goal that ends in between is queued and not missed.
  events_.add_listener([inbox = inbox_](const nlohmann::json& event) {
    auto type = event.find("type");
    if (type == event.end() || *type != "goal:stage_changed") return;
    auto goal = event.find("goalId");
    auto status = event.find("status");
    // The type checks come before `get`, which throws on a value that is not a string.
    if (goal == event.end() || !goal->is_string() || status == event.end() || !status->is_string() ||
        !ends_goal(status->get<std::string>()))
      return;
    std::lock_guard lock(inbox->mutex);
    if (inbox->closed) return;
    inbox->goal_ids.push_back(goal->get<std::string>());
    inbox->arrived.notify_one();
  });
  follower_ = std::thread([this] { follow_goal_ends(); });
}

PlanExecution::~PlanExecution() {
  {
    std::lock_guard lock(inbox_->mutex);
    // Set under the mutex so the follower cannot check the flag, miss the notification and then
    // sleep for good.
    inbox_->closed = true;
    inbox_->arrived.notify_all();
  }
  // Waits for a `reconcile` under way to finish. Ids still queued are dropped; the next process
  // finds their plans among the executing ones.
  follower_.join();
}

void PlanExecution::follow_goal_ends() {
  // A goal that ended while no process ran cannot have told anyone.
  if (auto executing = plans_.executing_plans()) {
    for (const std::string& plan_id : *executing) reconcile(plan_id);
  }
  for (;;) {
    std::string goal_id;
    {
      std::unique_lock lock(inbox_->mutex);
      inbox_->arrived.wait(lock, [&] { return inbox_->closed || !inbox_->goal_ids.empty(); });
      if (inbox_->closed) return;
      // The id is moved out so the inbox is unlocked again before the slow work below.
      goal_id = std::move(inbox_->goal_ids.front());
      inbox_->goal_ids.pop_front();
    }
    auto plan_id = plans_.plan_running_goal(goal_id);
    if (plan_id && *plan_id) reconcile(**plan_id);
  }
}

RunResult<Goal> PlanExecution::make_goal(const PlanStep& step, std::string_view project_id) {
  NewGoal goal;
  goal.title = step.title;
  // A missing description, or one of blanks only such as " \n", is replaced by the title.
  goal.description = step.description && step.description->find_first_not_of(" \t\r\n") != std::string::npos
                         ? *step.description
                         : step.title;
  goal.project_id = std::string(project_id);
  goal.pipeline_profile_id = std::string(default_profile_id);
  goal.target_branch = "main";
  goal.optimization_strategy = "auto";
  auto created = GoalRepository(database_).create(goal);
  if (!created) return std::unexpected(plan_store_failure(created.error()));
  // Callers hold `changing_` here. That cannot deadlock with this class's listener, which takes
  // only the inbox mutex.
  events_.broadcast(live_events::goal_stage_changed(*created));
  return *created;
}

RunResult<Plan> PlanExecution::plan_as_it_stands(std::string_view plan_id) {
  auto plan = plans_.find(plan_id);
  if (!plan) return std::unexpected(plan_store_failure(plan.error()));
  if (!*plan)
    return std::unexpected(plan_refusal(404, "NOT_FOUND", "There is no plan " + std::string(plan_id) + "."));
  return std::move(**plan);
}

RunResult<Plan> PlanExecution::promote(std::string_view plan_id, std::string_view step_id,
                                       std::string_view project_id) {
  std::lock_guard lock(changing_);
  auto plan = plan_as_it_stands(plan_id);
  if (!plan) return plan;
  auto step = std::ranges::find(plan->steps, step_id, &PlanStep::id);
  if (step == plan->steps.end())
    return std::unexpected(
        plan_refusal(404, "NOT_FOUND", "The plan has no step " + std::string(step_id) + "."));
  if (step->promoted_to_goal_id)
    return std::unexpected(plan_refusal(409, "STEP_PROMOTED", "The step is a goal already."));
  if (step->status == "completed" || step->status == "skipped")
    return std::unexpected(
        plan_refusal(409, "STEP_FINISHED", "The step is " + step->status + "; it needs no goal."));
  auto project = ProjectRepository(database_).find(project_id);
  if (!project) return std::unexpected(plan_store_failure(project.error()));
  if (!*project)
    return std::unexpected(
        plan_refusal(404, "NOT_FOUND", "There is no project " + std::string(project_id) + "."));
  auto goal = make_goal(*step, project_id);
  if (!goal) return std::unexpected(goal.error());
  // `approve` passes `in_sequence` instead; `reconcile` handles only steps marked as running in
  // sequence.
  auto promoted = plans_.promote_step(plan->id, step->id, goal->id, StepPromotion::waiting);
  if (!promoted) return std::unexpected(plan_store_failure(promoted.error()));
  return plan_as_it_stands(plan_id);
}

RunResult<Plan> PlanExecution::approve(std::string_view plan_id, std::string_view project_id) {
  {
    // The scope ends before `reconcile` is called, since that locks the same non-recursive mutex.
    std::lock_guard lock(changing_);
    auto plan = plan_as_it_stands(plan_id);
    if (!plan) return plan;
    if (plan->status != "active")
      return std::unexpected(plan_refusal(
          409, "PLAN_NOT_ACTIVE", "The plan is " + plan->status + "; only an active plan can be approved."));
    auto project = ProjectRepository(database_).find(project_id);
    if (!project) return std::unexpected(plan_store_failure(project.error()));
    if (!*project)
      return std::unexpected(
          plan_refusal(404, "NOT_FOUND", "There is no project " + std::string(project_id) + "."));
    // The pointers stay valid because `plan` is not changed while they are in use.
    std::vector<const PlanStep*> chosen;
    for (const PlanStep& step : plan->steps) {
      if (step.status == "pending" && !step.promoted_to_goal_id) chosen.push_back(&step);
    }
    if (chosen.empty())
      return std::unexpected(
          plan_refusal(409, "NO_STEPS_TO_RUN", "The plan has no pending step that is not a goal already."));
    // The move applies only from "active" and comes before any goal is made, so an approval that
    // loses the plan to another change leaves no goals behind.
    auto moved = plans_.move(plan->id, "executing", {"active"});
    if (!moved) return std::unexpected(plan_store_failure(moved.error()));
    if (!*moved)
      return std::unexpected(plan_refusal(409, "PLAN_NOT_ACTIVE", "The plan is no longer active."));
    for (const PlanStep* step : chosen) {
      auto goal = make_goal(*step, project_id);
      // The goals made so far still run in turn.
      if (!goal) break;
      auto promoted = plans_.promote_step(plan->id, step->id, goal->id, StepPromotion::in_sequence);
      if (!promoted) break;
    }
  }
  reconcile(std::string(plan_id));
  return plan_as_it_stands(plan_id);
}

// With steps completed, in_progress and pending, and the second one's goal done, the first round
// completes the second step, the next starts the third step's goal, and a further round returns
// while that goal runs.
void PlanExecution::reconcile(const std::string& plan_id) {
  std::lock_guard lock(changing_);
  // Steps after the failed one keep their status, and their goals are not started from here: once
  // the plan has left "executing", later calls return at once.
  auto stop_sequence = [&](const PlanStep& step) {
    (void)plans_.set_step_status(plan_id, step.id, "failed");
    (void)plans_.move(plan_id, "failed", {"executing"});
  };
  for (;;) {
    auto plan = plans_.find(plan_id);
    if (!plan || !*plan || (*plan)->status != "executing") return;
    std::vector<PlanStep> sequence;
    for (const PlanStep& step : (*plan)->steps) {
      if (step.runs_in_sequence && step.promoted_to_goal_id) sequence.push_back(step);
    }
    // Looked for before any pending step, so no goal is started while another is under way.
    auto under_way = std::ranges::find(sequence, "in_progress", &PlanStep::status);
    if (under_way != sequence.end()) {
      auto goal = GoalRepository(database_).find(*under_way->promoted_to_goal_id);
      // A failed read changes nothing; the step is looked at again on a later call.
      if (!goal) return;
      if (!*goal || (*goal)->status == "failed" || (*goal)->status == "cancelled")
        return stop_sequence(*under_way);
      // Still running: its end event brings the follower back here.
      if ((*goal)->status != "done") return;
      if (!plans_.set_step_status(plan_id, under_way->id, "completed")) return;
      continue;  // the next one's turn
    }
    auto next = std::ranges::find(sequence, "pending", &PlanStep::status);
    if (next == sequence.end()) {
      (void)plans_.complete_if_finished(plan_id);
      return;
    }
    auto goal = GoalRepository(database_).find(*next->promoted_to_goal_id);
    if (!goal) return;
    if (!*goal) return stop_sequence(*next);
    // A goal the user started before its turn is only followed. A refused start leaves the goal
    // as it was, or failed with its reason: either way the sequence cannot go on.
    if ((*goal)->status == "pending" && !pipeline_.start((*goal)->id)) return stop_sequence(*next);
    // The step is under way once its goal is; the next round sees whether it has ended already.
    if (!plans_.set_step_status(plan_id, next->id, "in_progress")) return;
  }
}

}  // namespace kestrune::sidecar
