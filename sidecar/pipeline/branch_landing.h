// Landing approved work: a task's branch merged into the branch it was meant for, in the user's
// repository, without touching their working tree when that branch is not checked out.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "sidecar/runs/agent_runner.h"

namespace kestrune::sidecar {

struct Landing {
  std::string branch;  // where the work landed
  std::string commit;  // the branch's commit afterwards
};

// The branch approved work lands on: `wanted` where the repository has it, else the branch its
// HEAD is on (the one the work was made from).
RunResult<std::string> landing_branch(const std::filesystem::path& repository, std::string_view wanted);

// Merges `work_branch` into `target_branch`: a fast-forward when the target has not moved since,
// else a merge commit. Where the target is checked out, its index and files follow, and local
// changes of files the merge touches refuse it. A conflict refuses it too. A refusal changes nothing.
RunResult<Landing> land_branch(const std::filesystem::path& repository, std::string_view work_branch,
                               std::string_view target_branch, std::string_view message);

}  // namespace kestrune::sidecar
