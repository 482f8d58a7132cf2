// A custom agent as requests carry it and as the user checks it: the rules a save must pass, the
// record answered, and the health check.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

#include "sidecar/agents/tool_check.h"
#include "sidecar/http/request_body.h"
#include "sidecar/store/custom_agent_repository.h"

namespace kestrune::sidecar {

inline constexpr std::string_view wsl_only_on_windows = "WSL agents run only on Windows.";
inline constexpr std::size_t longest_agent_name = 100;
inline constexpr std::size_t most_agent_arguments = 64;

// "wsl:" distribution ":" Linux path, the distribution starting with a letter or digit followed
// by letters, digits, '_', '.' or '-', the path starting with '/' and holding more than that.
bool is_wsl_command(std::string_view command);

// The agent a POST body, or a PUT body that replaces the whole record, describes; `id` and, when
// the body leaves it out, `enabled` are taken from `base`.
Checked<CustomAgent> custom_agent_from_body(const nlohmann::json& body, const CustomAgent& base);

nlohmann::json custom_agent_json(const CustomAgent& agent);

// Runs `command` with the health-check arguments (--version when there are none) in a scratch
// folder. A WSL agent is not started: there is no WSL here.
ToolCheck check_custom_agent(const CustomAgent& agent, const AgentCheckSettings& settings);

}  // namespace kestrune::sidecar
