// The argument vector an agent run starts with. Every prompt and template value stays one
// argument, exactly as given: nothing here is ever handed to a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sidecar {

// One of the local CLIs ("claude", "gemini", "codex") in its non-interactive form, found at
// `program`; `--model` when a model is named, the CLI's permission-bypass flag only in unsafe mode.
std::vector<std::string> local_cli_command(std::string_view cli, const std::string& program,
                                           const std::string& prompt, const std::optional<std::string>& model,
                                           bool unsafe_cli_mode);

// A custom agent: `command`, then each template element with {{prompt}} and {{model}} replaced
// inside it. An element that is only {{model}} is left out when no model is named; the prompt
// becomes the last argument when no element holds {{prompt}}.
std::vector<std::string> custom_agent_command(const std::string& command,
                                              const std::vector<std::string>& args_template,
                                              const std::string& prompt,
                                              const std::optional<std::string>& model);

// The demo agent, which reads its role and prompt the way the CLIs read theirs.
std::vector<std::string> demo_agent_command(const std::string& program, std::string_view role,
                                            const std::string& prompt, const std::optional<std::string>& model);

// The first {{…}} marker of the template that is neither {{prompt}} nor {{model}}, as written.
std::optional<std::string> unknown_template_marker(const std::vector<std::string>& args_template);

}  // namespace kestrune::sidecar
