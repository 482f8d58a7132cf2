// Which agent and model work a stage of the goal pipeline. The built-in profile follows the agent
// CLIs the user has: a stage of it whose CLI is not installed goes to the first installed CLI of
// the registry (the demo agent where none is), with that agent's own default model. The user's own
// profiles stay as stored, so a CLI missing there fails the stage's run, saying so.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/store/profile_repository.h"

namespace kestrune::sidecar {

StageChoice runnable_stage(const PipelineProfile& profile, std::size_t stage,
                           const std::vector<std::string>& installed_clis);

// Stage `stage` of the profile `profile_id` (empty: the default one), else of the default profile,
// else the first installed CLI's.
StageChoice profile_stage(Database& database, std::string_view profile_id, std::size_t stage,
                          const std::vector<std::string>& installed_clis);

}  // namespace kestrune::sidecar
