// The decisions people took on tasks in review, each with how long the task had waited for it.
#pragma once

#include <string_view>

#include "common/result.h"
#include "sidecar/store/database.h"
#include "sidecar/store/task_repository.h"

namespace kestrune::sidecar {

// Keeps the decision ("approved" or "rejected") on `task` as it stood in review, whose last change
// is when it entered review. True when it is the task's first decision.
Result<bool> record_task_decision(Connection& connection, const Task& task, std::string_view decision,
                                  std::string_view decided_at);

}  // namespace kestrune::sidecar
