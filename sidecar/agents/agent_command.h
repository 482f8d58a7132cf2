// The argument vectors of the demo agent and custom agents. Every prompt and template value stays one
// argument, exactly as given: nothing here is ever handed to a shell.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sidecar {

// The longest single argument the kernel passes to a program (MAX_ARG_STRLEN), its NUL included.
inline constexpr std::size_t longest_argument = 131072;

struct CustomAgentCommand {
  std::vector<std::string> argv;
  // The template placed the prompt among the arguments; else the agent reads it on standard input.
  bool prompt_in_arguments = false;
};

// A custom agent: `command`, then each template element with {{prompt}} and {{model}} replaced
// inside it. An element that is only {{model}} is left out when no model is named. Without a
// {{prompt}} element the prompt goes on standard input, out of the sight of other local accounts;
// a filled element longer than the kernel takes is refused, saying so, before anything starts.
std::expected<CustomAgentCommand, std::string> custom_agent_command(
    const std::string& command, const std::vector<std::string>& args_template, const std::string& prompt,
    const std::optional<std::string>& model);

// Whether an element of the template holds {{prompt}}.
bool template_places_prompt(const std::vector<std::string>& args_template);

// The demo agent, which reads its prompt on standard input as the CLIs do.
std::vector<std::string> demo_agent_command(const std::string& program, std::string_view role,
                                            const std::optional<std::string>& model);

// The first {{…}} marker of the template that is neither {{prompt}} nor {{model}}, as written.
std::optional<std::string> unknown_template_marker(const std::vector<std::string>& args_template);

}  // namespace kestrune::sidecar
