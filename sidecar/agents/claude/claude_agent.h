// The claude agent command-line tool, as the registry knows it.
#pragma once

#include "sidecar/agents/agent_adapter.h"

namespace kestrune::sidecar {

const AgentAdapter& claude_agent();

}  // namespace kestrune::sidecar
