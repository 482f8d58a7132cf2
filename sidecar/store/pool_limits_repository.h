// The agent pool's limits: how many agent runs may go at once, overall and for one goal.
#pragma once

#include <optional>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct PoolLimits {
  int max_concurrent = 5;
  int max_per_goal = 3;
};

inline constexpr int largest_max_concurrent = 20;
inline constexpr int largest_max_per_goal = 10;

class PoolLimitsRepository {
 public:
  explicit PoolLimitsRepository(Database& database) : database_(database) {}

  // The stored limits, each the default while it was never changed. The agent runner asks for
  // them before every start, so a change holds from the next run on.
  Result<PoolLimits> limits();
  // Stores the limits given (each within 1 and its largest value); a missing one keeps its value.
  // Answers the limits as they stand after the change.
  Result<PoolLimits> change(std::optional<int> max_concurrent, std::optional<int> max_per_goal);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
