/*
 * Keeps the fixed table of built-in adapters and answers lookups by scanning it. The kind tests,
 * the filtered lists and the two default pickers go back to the same static vector, so its order
 * decides which tool a default lands on. The pointers handed out do not own their adapters.
 */
#include "sidecar/agents/agent_registry.h"

#include <algorithm>

#include "sidecar/agents/claude/claude_agent.h"
#include "sidecar/agents/codex/codex_agent.h"
#include "sidecar/agents/demo/demo_agent.h"
#include "sidecar/agents/gemini/gemini_agent.h"

namespace kestrune::sidecar {

const std::vector<const AgentAdapter*>& built_in_agents() {
  // Order is behaviour here: with codex and gemini installed, preferred_agent meets codex first
  // and returns it.
  static const std::vector<const AgentAdapter*> agents = {&claude_agent(), &codex_agent(), &gemini_agent(),
                                                          &demo_agent()};
  return agents;
}

const AgentAdapter* built_in_agent(std::string_view id) {
  for (const AgentAdapter* agent : built_in_agents()) {
    if (agent->id() == id) return agent;
  }
  return nullptr;
}

std::vector<const AgentAdapter*> cli_agents() {
  std::vector<const AgentAdapter*> clis;
  std::ranges::copy_if(built_in_agents(), std::back_inserter(clis),
                       [](const AgentAdapter* agent) { return agent->kind() == AgentKind::cli; });
  return clis;
}

bool is_cli_agent(std::string_view id) {
  const AgentAdapter* agent = built_in_agent(id);
  // A custom agent's id finds no adapter, so the null test must come before kind() and the answer
  // is false.
  return agent != nullptr && agent->kind() == AgentKind::cli;
}

bool is_demo_agent(std::string_view id) {
  const AgentAdapter* agent = built_in_agent(id);
  return agent != nullptr && agent->kind() == AgentKind::demo;
}

std::vector<const AgentAdapter*> agents_with_sessions() {
  std::vector<const AgentAdapter*> keeping;
  std::ranges::copy_if(built_in_agents(), std::back_inserter(keeping),
                       [](const AgentAdapter* agent) { return agent->session_format().has_value(); });
  return keeping;
}

std::string preferred_agent(const std::vector<std::string>& installed) {
  for (const AgentAdapter* cli : cli_agents()) {
    if (std::ranges::find(installed, cli->id()) != installed.end()) return cli->id();
  }
  return demo_agent().id();
}

std::string preferred_cli(const std::vector<std::string>& installed) {
  std::string agent = preferred_agent(installed);
  // preferred_agent may give the demo agent's id, which is no CLI; an empty `installed` thus ends
  // at "claude", the front of the list. front() needs at least one CLI in the table.
  return is_cli_agent(agent) ? agent : cli_agents().front()->id();
}

}  // namespace kestrune::sidecar
