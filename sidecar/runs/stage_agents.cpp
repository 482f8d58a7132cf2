/*
 * Chooses the agent and model for one pipeline stage from the stored profiles and the installed
 * CLIs. profile_stage finds the profile, and runnable_stage replaces a CLI that is not installed,
 * but only in the built-in profile.
 */
#include "sidecar/runs/stage_agents.h"

#include <algorithm>

#include "sidecar/agents/agent_registry.h"

namespace kestrune::sidecar {

StageChoice runnable_stage(const PipelineProfile& profile, std::size_t stage,
                           const std::vector<std::string>& installed_clis) {
  // No range check is made here, so `stage` must be one the profile holds.
  const StageChoice& stored = profile.stages[stage];
  if (profile.id != default_profile_id || !is_cli_agent(stored.agent) ||
      std::ranges::find(installed_clis, stored.agent) != installed_clis.end())
    return stored;
  return {preferred_agent(installed_clis), std::nullopt};
}

StageChoice profile_stage(Database& database, std::string_view profile_id, std::size_t stage,
                          const std::vector<std::string>& installed_clis) {
  // A failed read is handled like an empty list, so the caller still gets an agent.
  auto profiles = ProfileRepository(database).list();
  if (profiles) {
    for (const PipelineProfile& profile : *profiles) {
      if (!profile_id.empty() && profile.id == profile_id)
        return runnable_stage(profile, stage, installed_clis);
    }
    for (const PipelineProfile& profile : *profiles) {
      if (profile.is_default) return runnable_stage(profile, stage, installed_clis);
    }
  }
  return {preferred_agent(installed_clis), std::nullopt};
}

}  // namespace kestrune::sidecar
