// How many agent runs may work at once, asked at every start so a changed limit holds at once.
#pragma once

#include <functional>

namespace kestrune::sidecar {

struct PoolLimits {
  int max_concurrent = 5;
  int max_per_goal = 3;
};

using PoolLimitsProvider = std::function<PoolLimits()>;

}  // namespace kestrune::sidecar
