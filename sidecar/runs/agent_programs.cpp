#include "sidecar/runs/agent_programs.h"

#include <unistd.h>

#include <algorithm>

#include "sidecar/routes/adapter_detection.h"
#include "sidecar/runs/agent_command.h"

namespace kestrune::sidecar {

namespace {

bool is_local_cli(std::string_view adapter) {
  return std::ranges::find(local_adapters, adapter) != local_adapters.end();
}

std::expected<AgentProgram, std::string> cli_program(std::string_view cli, std::string program,
                                                     const std::string& prompt,
                                                     const std::optional<std::string>& model,
                                                     const ProgramChoices& choices, const RunAccess& access,
                                                     bool as_root,
                                                     const std::optional<std::string>& resume_session) {
  auto arguments = cli_arguments(cli, {std::move(program), permission_level(access, choices.unsafe_cli_mode),
                                       model, access.in_repository, as_root, resume_session});
  if (!arguments) return std::unexpected(arguments.error());
  AgentProgram made{std::move(*arguments), std::nullopt, false, prompt, cli_output_form(cli)};
  return made;
}

AgentProgram demo_program(std::string program, std::string_view role, const std::string& prompt,
                          const std::optional<std::string>& model, std::optional<std::string> note) {
  return AgentProgram{demo_agent_command(program, role, model), std::move(note), true, prompt};
}

OutputForm custom_output_form(std::string_view format) {
  if (format == "json") return OutputForm::json;
  if (format == "ndjson") return OutputForm::ndjson;
  return OutputForm::text;
}

}  // namespace

PermissionLevel permission_level(const RunAccess& access, bool unsafe_cli_mode) {
  if (!access.edits) return PermissionLevel::read_only;
  return unsafe_cli_mode ? PermissionLevel::unsafe : PermissionLevel::edit;
}

bool is_known_adapter(std::string_view adapter, const std::vector<CustomAgent>& custom_agents) {
  return is_local_cli(adapter) || std::ranges::any_of(custom_agents, [&](const CustomAgent& agent) {
           return agent.id == adapter && agent.enabled;
         });
}

std::expected<AgentProgram, std::string> agent_program(std::string_view adapter, std::string_view role,
                                                       const std::string& prompt,
                                                       const std::optional<std::string>& model,
                                                       const ProgramChoices& choices, const RunAccess& access,
                                                       const std::optional<std::string>& resume_session) {
  if (adapter == demo_adapter)
    return demo_program(choices.demo_agent.string(), role, prompt, model, std::nullopt);
  if (is_local_cli(adapter)) {
    std::string name(adapter);
    std::optional<std::string> found;
    if (!choices.demo_agent_only)
      found = locate_adapter(name, choices.custom_paths, choices.search_path).path;
    if (found)
      return cli_program(adapter, *found, prompt, model, choices, access, ::geteuid() == 0, resume_session);
    std::string why = choices.demo_agent_only ? "Only the demo agent runs here (KESTRUNE_DEMO_AGENT_ONLY)"
                                              : name + " was not found on PATH";
    return demo_program(choices.demo_agent.string(), role, prompt, model,
                        why + "; the demo agent runs in place of " + name + ".");
  }

  auto agent = std::ranges::find(choices.custom_agents, adapter, &CustomAgent::id);
  if (agent == choices.custom_agents.end())
    return std::unexpected("There is no agent \"" + std::string(adapter) + "\".");
  if (auto refused = custom_agent_refusal(*agent)) return std::unexpected(*refused);
  const std::vector<std::string>* elements = &agent->args_template;
  if (auto unknown = unknown_template_marker(*elements))
    return std::unexpected("The custom agent \"" + agent->display_name + "\" has an unknown marker " +
                           *unknown + ".");
  std::string program = agent->command;
  if (program.find('/') == std::string::npos) {
    auto found = find_executable(program, choices.search_path);
    if (!found) return std::unexpected(program + " was not found on PATH.");
    program = *found;
  }
  auto command = custom_agent_command(program, *elements, prompt, model);
  if (!command) return std::unexpected(command.error());
  AgentProgram made{std::move(command->argv), std::nullopt};
  if (!command->prompt_in_arguments) made.standard_input = prompt;
  made.output_form = custom_output_form(agent->output_format);
  return made;
}

std::expected<AgentProgram, std::string> remote_agent_program(
    std::string_view adapter, std::string_view role, const std::string& prompt,
    const std::optional<std::string>& model, const ProgramChoices& choices, const RunAccess& access,
    std::string_view host_label, const std::vector<std::string>& host_adapters) {
  auto has = [&](std::string_view name) {
    return std::ranges::find(host_adapters, name) != host_adapters.end();
  };
  const std::string name(adapter);
  const std::string host(host_label);
  const bool demo = has(demo_adapter);
  // Who the tool runs as there is the host's business: its own refusal reaches the run's end.
  if (is_local_cli(adapter) && !choices.demo_agent_only && has(adapter))
    return cli_program(adapter, name, prompt, model, choices, access, false, std::nullopt);
  if (adapter == demo_adapter && demo)
    return demo_program(std::string(demo_agent_program), role, prompt, model, std::nullopt);
  if (is_local_cli(adapter) && demo) {
    std::string why = choices.demo_agent_only ? "Only the demo agent runs here (KESTRUNE_DEMO_AGENT_ONLY)"
                                              : name + " is not on " + host;
    return demo_program(std::string(demo_agent_program), role, prompt, model,
                        why + "; the demo agent of " + host + " runs in place of " + name + ".");
  }
  return std::unexpected(
      host + " has no agent \"" + name + "\"" +
      (is_local_cli(adapter) || adapter == demo_adapter
           ? ": its last probe did not find it on the host's PATH. Install it there and probe the host again."
           : ": custom agents run only on this machine."));
}

}  // namespace kestrune::sidecar
