// The argument vectors of the demo agent and custom agents. Every prompt and template value stays one
// argument, exactly as given: nothing here is ever handed to a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sidecar {

// A custom agent: `command`, then each template element with {{prompt}} and {{model}} replaced
// inside it. An element that is only {{model}} is left out when no model is named; the prompt
// becomes the last argument when no element holds {{prompt}}.
std::vector<std::string> custom_agent_command(const std::string& command,
                                              const std::vector<std::string>& args_template,
                                              const std::string& prompt,
                                              const std::optional<std::string>& model);

// The demo agent, which reads its role and prompt the way the CLIs read theirs.
std::vector<std::string> demo_agent_command(const std::string& program, std::string_view role,
                                            const std::string& prompt,
                                            const std::optional<std::string>& model);

// The first {{…}} marker of the template that is neither {{prompt}} nor {{model}}, as written.
std::optional<std::string> unknown_template_marker(const std::vector<std::string>& args_template);

}  // namespace kestrune::sidecar
