// What a finished mission's request and result become beyond the mission itself: the agent and
// mode its words suggest, the Markdown file it is saved as, and the steps of a plan drawn from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sidecar/store/mission_repository.h"
#include "sidecar/store/plan_repository.h"

namespace kestrune::sidecar {

struct MissionClassification {
  std::string recommended_adapter;
  std::string recommended_mode;  // "standard", "research", "audit" or "plan"
  std::string reasoning;
  double confidence = 0;
};

// Offline keyword rules. The recommended agent is one of `installed` (the first of the kind's
// preferred agents that is, else the first installed), or the demo agent when none is.
MissionClassification classify_intent(std::string_view intent, const std::vector<std::string>& installed);

// The mission as a Markdown document: its request as the heading, how it ran, its result and
// its key findings.
std::string mission_markdown(const Mission& mission);

// The numbered steps of a result, or its bulleted ones when it has no numbered step; each step's
// text is its title.
std::vector<PlanRepository::NewStep> plan_steps(std::string_view result);

}  // namespace kestrune::sidecar
