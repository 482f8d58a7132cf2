// The one list of the agents Kestrune knows: claude, codex and gemini, in the order a default picks
// among them, then the demo agent. Custom agents come from their records (custom/custom_agent.h).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/agents/agent_adapter.h"

namespace kestrune::sidecar {

const std::vector<const AgentAdapter*>& built_in_agents();
// The built-in agent with this id; null for a custom agent's id or an unknown one.
const AgentAdapter* built_in_agent(std::string_view id);
// The agent command-line tools, in the order a default picks among them.
std::vector<const AgentAdapter*> cli_agents();
bool is_cli_agent(std::string_view id);
bool is_demo_agent(std::string_view id);
// The built-in agents whose sessions Kestrune reads, in the registry's order.
std::vector<const AgentAdapter*> agents_with_sessions();

// Where nothing names an agent: the first CLI that `installed` holds, else the demo agent.
std::string preferred_agent(const std::vector<std::string>& installed);
// Where a new choice must name a CLI: the first that `installed` holds, else the registry's first
// (where none is installed, the demo agent stands in for whichever is named).
std::string preferred_cli(const std::vector<std::string>& installed);

}  // namespace kestrune::sidecar
