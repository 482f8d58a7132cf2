// Pipeline profiles: which agent and model carry out each stage of the goal pipeline.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

// The stored column prefixes, in pipeline order: "<stage>_agent" and "<stage>_model".
inline constexpr std::array<std::string_view, 7> pipeline_stages = {
    "spec", "spec_reviewer", "test_spec", "security_spec", "implement", "frontend", "verify"};

struct StageChoice {
  std::string agent;
  std::optional<std::string> model;  // none: the agent's own default model
};

struct PipelineProfile {
  std::string id;
  std::string name;
  bool is_default = false;
  std::array<StageChoice, pipeline_stages.size()> stages;
};

inline constexpr std::string_view default_profile_id = "profile-default";

// One stage's agent or model.
struct StageChange {
  std::size_t stage = 0;             // index into pipeline_stages
  bool model = false;                // the model rather than the agent
  std::optional<std::string> value;  // none: no model (agents always have a value)
};

class ProfileRepository {
 public:
  explicit ProfileRepository(Database& database) : database_(database) {}

  // The default profile first, then the others by age.
  Result<std::vector<PipelineProfile>> list();
  Result<std::optional<PipelineProfile>> find(std::string_view id);
  Result<bool> exists(std::string_view id);
  // A profile that is not the default, with `agent` and no model for every stage.
  Result<PipelineProfile> create(std::string_view name, std::string_view agent);
  // Makes it the only default; false when there is no such profile (nothing changes then).
  Result<bool> set_default(std::string_view id);
  // Sets the given stages' agents and models; false when there is no such profile.
  Result<bool> update(std::string_view id, const std::vector<StageChange>& changes);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
