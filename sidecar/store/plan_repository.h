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
};

struct Plan {
  std::string id;
  std::string title;
  std::string status;
  std::string created_at;
  std::vector<PlanStep> steps;  // in their order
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
  // Records the goal made from a step of the plan that has none yet, and sets it under way;
  // false when the step is not the plan's or was promoted already.
  Result<bool> promote_step(std::string_view plan_id, std::string_view step_id, std::string_view goal_id);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
