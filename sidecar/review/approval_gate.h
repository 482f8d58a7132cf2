// The gate every approval of a task goes through, so that no one-click approve skips a blocking
// review: a rule of the task's consequences that blocks its merge refuses it, and so does an open
// checklist item of a blocking-tier task.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"
#include "sidecar/store/task_repository.h"
#include "sidecar/store/task_review_repository.h"

namespace kestrune::sidecar {

struct ApprovalRefusal {
  std::string code;
  std::string message;
};

// The task's review checklist as stored; drawn from the design document it was written from (its
// own, else its goal's main one) the first time it is asked for.
Result<std::vector<ChecklistItem>> task_checklist(Database& database, const Task& task);

// Why the task may not be approved now, or nothing when it may.
Result<std::optional<ApprovalRefusal>> approval_refusal(Database& database, const Task& task);

}  // namespace kestrune::sidecar
