// The codex agent command-line tool, as the registry knows it.
#pragma once

#include "sidecar/agents/agent_adapter.h"

namespace kestrune::sidecar {

const AgentAdapter& codex_agent();

}  // namespace kestrune::sidecar
