// Kestrune's demo agent: it needs no model service and changes nothing of value, so it runs only
// where no agent command-line tool is installed (or where only it may run), and costs nothing.
#pragma once

#include "sidecar/agents/agent_adapter.h"

namespace kestrune::sidecar {

const AgentAdapter& demo_agent();

}  // namespace kestrune::sidecar
