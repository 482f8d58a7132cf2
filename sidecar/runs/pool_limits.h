// How many agent runs may work at once, asked at every start so a changed limit holds at once.
#pragma once

#include <functional>

#include "sidecar/store/pool_limits_repository.h"

namespace kestrune::sidecar {

using PoolLimitsProvider = std::function<PoolLimits()>;

}  // namespace kestrune::sidecar
