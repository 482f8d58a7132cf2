// How each adapter does its work, over every run stored: the performance view's tiles and the
// command center's completion and token rows, in one answer.
#pragma once

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

// {byAdapter, completionByAdapter, tokensByAdapter}
Result<nlohmann::json> performance_metrics(Database& database);

}  // namespace kestrune::sidecar
