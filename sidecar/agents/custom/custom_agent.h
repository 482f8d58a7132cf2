// A custom agent the user registered: its record says how it starts and what it prints.
#pragma once

#include <memory>

#include "sidecar/agents/agent_adapter.h"
#include "sidecar/store/custom_agent_repository.h"

namespace kestrune::sidecar {

std::unique_ptr<AgentAdapter> custom_agent_adapter(CustomAgent agent);

}  // namespace kestrune::sidecar
