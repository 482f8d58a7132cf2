// Starting a mission: the agent run that carries it out, in the project's worktree on the
// mission's own branch (or a scratch folder without a project), and what the run stores as the
// mission's result as it ends.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/mission_repository.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

// The run of `mission`, given the project files it names (`attached`) and, for a follow-up, what
// it follows on from. A write run's change is committed on the mission's branch before its end is
// stored; the branch goes again when it holds no change, and a scratch folder once the run ended.
RunRequest mission_run_request(AgentRunner& runner, MissionRepository& missions, const Mission& mission,
                               const std::vector<std::string>& attached,
                               const std::optional<std::string>& follow_up,
                               const std::optional<Project>& project);

}  // namespace kestrune::sidecar
