// Plans: ordered steps drawn up from a finished mission or an analysed paper.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

struct PlanStep {
  std::string id;
  std::int64_t step_order = 0;
  std::string title;
  std::optional<std::string> description;
  std::string status;
  std::optional<std::string> promoted_to_goal_id;
  // Its goal runs in the plan's approved sequence, one goal after the other.
  bool runs_in_sequence = false;
};

struct Plan {
  std::string id;
  std::string title;
  std::string status;
  std::string created_at;
  std::vector<PlanStep> steps;  // in their order
};

// What promoting a step does besides recording its goal.
enum class StepPromotion {
  started,      // the goal starts at once: the step is under way
  waiting,      // the goal waits for a person to start it
  in_sequence,  // the goal waits for its turn in the plan's approved sequence
};

struct PlanFilter {
  std::optional<std::string> status;
  std::int64_t limit = 50;
};

class PlanRepository {
 public:
  explicit PlanRepository(Database& database) : database_(database) {}

  // Newest first, each with its steps.
  Result<Page<Plan>> list(const PlanFilter& filter);
  Result<std::optional<Plan>> find(std::string_view id);

  struct NewStep {
    std::string title;
    std::optional<std::string> description;
  };
  // An "active" plan with its steps "pending", in the order given.
  Result<Plan> create(std::string_view title, const std::vector<NewStep>& steps);
  // Records the goal made from a step of the plan that has none yet and is neither completed nor
  // skipped; false when the step is not the plan's or cannot be promoted.
  Result<bool> promote_step(std::string_view plan_id, std::string_view step_id, std::string_view goal_id,
                            StepPromotion promotion);
  // The step of the plan with its new status, null when the plan has no such step. A plan whose
  // steps are then all completed or skipped is completed.
  Result<std::optional<PlanStep>> set_step_status(std::string_view plan_id, std::string_view step_id,
                                                  std::string_view status);
  // Moves the plan to `status` when it stands in one of `from`; false when it does not.
  Result<bool> move(std::string_view plan_id, std::string_view status,
                    std::initializer_list<std::string_view> from);
  // Completes an active, executing or failed plan whose steps are all completed or skipped.
  Result<void> complete_if_finished(std::string_view plan_id);
  // The plans whose approved sequence runs.
  Result<std::vector<std::string>> executing_plans();
  // The plan whose approved sequence holds the goal, null when none does.
  Result<std::optional<std::string>> plan_running_goal(std::string_view goal_id);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
