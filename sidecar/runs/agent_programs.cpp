/*
 * Turns an adapter id into the argument vector a run is started with, or into a sentence saying
 * why it cannot run. The local and the remote lookup each settle which agent applies and how its
 * executable is named, then hand over to one shared step that asks the adapter for its arguments
 * and decides where the prompt travels. A missing CLI gives way to the demo agent only where no
 * CLI is found at all; otherwise the refusal lists the ones that are there. The result is a
 * description that the caller starts.
 */
#include "sidecar/runs/agent_programs.h"

#include <unistd.h>

#include <algorithm>

#include "sidecar/agents/adapter_detection.h"
#include "sidecar/agents/agent_registry.h"
#include "sidecar/agents/custom/custom_agent.h"
#include "sidecar/agents/demo/demo_agent.h"

namespace kestrune::sidecar {

namespace {

// The adapter decides the arguments and whether the prompt goes to standard input, and its refusal
// is passed on unchanged. The note starts out empty; the callers that run the demo agent set it
// afterwards.
std::expected<AgentProgram, std::string> started_program(const AgentAdapter& agent, std::string program,
                                                         std::string_view role, const std::string& prompt,
                                                         const std::optional<std::string>& model,
                                                         const ProgramChoices& choices,
                                                         const RunAccess& access, bool as_root,
                                                         const std::optional<std::string>& resume_session) {
  auto arguments = agent.arguments({std::move(program), permission_level(access, choices.unsafe_cli_mode),
                                    model, access.in_repository, as_root, resume_session},
                                   role, prompt);
  if (!arguments) return std::unexpected(arguments.error());
  AgentProgram made{std::move(*arguments), std::nullopt, agent.kind() == AgentKind::demo, std::nullopt,
                    agent.output_form()};
  if (agent.prompt_on_standard_input()) made.standard_input = prompt;
  return made;
}

// The separator is put before a name once there is text, so {"a", "b"} gives "a, b" and an empty
// list gives an empty text.
std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// A stage that names a tool the user does not have is not quietly given to another agent.
std::string missing_cli(const AgentAdapter& cli, const std::vector<std::string>& installed) {
  std::string said = cli.id() + " is not installed; the agent CLIs installed are: " + joined(installed) +
                     ". Choose one of them for this work";
  if (auto hint = cli.install_hint()) said += ", or install " + cli.id() + " (" + *hint + ")";
  return said + ".";
}

std::string missing_remote_cli(const AgentAdapter& cli, const std::string& host,
                               const std::vector<std::string>& installed) {
  return host + " has no agent \"" + cli.id() + "\"; the agent CLIs there are: " + joined(installed) +
         ". Choose one of them for this work, or install " + cli.id() + " there and probe the host again.";
}

}  // namespace

// The role outranks the setting: a run that does not edit stays read_only even in Unsafe CLI Mode,
// which only lifts an editing run from edit to unsafe.
PermissionLevel permission_level(const RunAccess& access, bool unsafe_cli_mode) {
  if (!access.edits) return PermissionLevel::read_only;
  return unsafe_cli_mode ? PermissionLevel::unsafe : PermissionLevel::edit;
}

// Goes by names alone: a built-in agent is known whether or not its executable is installed, while
// a custom agent must also be enabled. True is therefore no promise that agent_program succeeds.
bool is_known_adapter(std::string_view adapter, const std::vector<CustomAgent>& custom_agents) {
  // The demo agent counts: a task it ran names it, and its Retry names it again.
  return built_in_agent(adapter) != nullptr ||
         std::ranges::any_of(custom_agents,
                             [&](const CustomAgent& agent) { return agent.id == adapter && agent.enabled; });
}

std::expected<AgentProgram, std::string> agent_program(std::string_view adapter, std::string_view role,
                                                       const std::string& prompt,
                                                       const std::optional<std::string>& model,
                                                       const ProgramChoices& choices, const RunAccess& access,
                                                       const std::optional<std::string>& resume_session) {
  const AgentAdapter& demo = demo_agent();
  // The demo agent starts from its configured path, without a search. It is passed as not root
  // whoever runs the server, and gets no session, since `resume_session` belongs to a CLI.
  auto run_demo = [&](std::optional<std::string> note) -> std::expected<AgentProgram, std::string> {
    auto made = started_program(demo, choices.demo_agent.string(), role, prompt, model, choices, access,
                                false, std::nullopt);
    if (made) made->note = std::move(note);
    return made;
  };
  if (const AgentAdapter* agent = built_in_agent(adapter)) {
    // An identity check: it relies on the registry handing out the very object that demo_agent()
    // returns. Asked for by name, the demo agent needs no note.
    if (agent == &demo) return run_demo(std::nullopt);
    if (choices.demo_agent_only)
      return run_demo(
          "Only the demo agent runs here (KESTRUNE_DEMO_AGENT_ONLY); the demo agent runs in place of " +
          agent->id() + ".");
    if (auto found = locate_adapter(agent->id(), choices.custom_paths, choices.search_path).path)
      return started_program(*agent, *found, role, prompt, model, choices, access, ::geteuid() == 0,
                             resume_session);
    // One installed CLI is enough to refuse instead of substituting. If the wanted CLI is missing
    // and another is installed, the run fails and names the other; if none is, the demo agent runs
    // with a note.
    std::vector<std::string> installed = installed_clis(choices.custom_paths, choices.search_path);
    if (!installed.empty()) return std::unexpected(missing_cli(*agent, installed));
    return run_demo("No agent CLI is installed; the demo agent runs in place of " + agent->id() + ".");
  }

  // Searched after the built-in agents, so a custom agent with a built-in id is not reached from
  // here.
  auto record = std::ranges::find(choices.custom_agents, adapter, &CustomAgent::id);
  if (record == choices.custom_agents.end())
    return std::unexpected("There is no agent \"" + std::string(adapter) + "\".");
  if (auto refused = custom_agent_refusal(*record)) return std::unexpected(*refused);
  std::string program = record->command;
  // A command with a slash is taken as a path and kept as it is; a bare name such as mytool must
  // be found on the search path.
  if (program.find('/') == std::string::npos) {
    auto found = find_executable(program, choices.search_path);
    if (!found) return std::unexpected(program + " was not found on PATH.");
    program = *found;
  }
  return started_program(*custom_agent_adapter(*record), program, role, prompt, model, choices, access, false,
                         std::nullopt);
}

// Relies on what the host's probe reported and looks at nothing on this machine, so the answer is
// only as fresh as that probe. Programs are named, not located: the host's PATH resolves them. No
// session is resumed there.
std::expected<AgentProgram, std::string> remote_agent_program(
    std::string_view adapter, std::string_view role, const std::string& prompt,
    const std::optional<std::string>& model, const ProgramChoices& choices, const RunAccess& access,
    std::string_view host_label, const std::vector<std::string>& host_adapters) {
  auto has = [&](std::string_view name) {
    return std::ranges::find(host_adapters, name) != host_adapters.end();
  };
  const AgentAdapter& demo = demo_agent();
  const AgentAdapter* agent = built_in_agent(adapter);
  const std::string host(host_label);
  auto run_demo = [&](std::optional<std::string> note) -> std::expected<AgentProgram, std::string> {
    auto made =
        started_program(demo, demo.program_name(), role, prompt, model, choices, access, false, std::nullopt);
    if (made) made->note = std::move(note);
    return made;
  };
  if (agent == nullptr)
    return std::unexpected(host + " has no agent \"" + std::string(adapter) +
                           "\": custom agents run only on this machine.");
  // Who the tool runs as there is the host's business: its own refusal reaches the run's end.
  if (agent != &demo && !choices.demo_agent_only && has(agent->id()))
    return started_program(*agent, agent->program_name(), role, prompt, model, choices, access, false,
                           std::nullopt);
  // The demo agent can stand in only if the probe found it on the host too; otherwise control
  // falls through to the refusal at the end.
  if (has(demo.id())) {
    if (agent == &demo) return run_demo(std::nullopt);
    if (choices.demo_agent_only)
      return run_demo("Only the demo agent runs here (KESTRUNE_DEMO_AGENT_ONLY); the demo agent of " + host +
                      " runs in place of " + agent->id() + ".");
    std::vector<std::string> installed;
    for (const AgentAdapter* cli : cli_agents()) {
      if (has(cli->id())) installed.push_back(cli->id());
    }
    if (!installed.empty()) return std::unexpected(missing_remote_cli(*agent, host, installed));
    return run_demo(agent->id() + " is not on " + host + "; the demo agent of " + host +
                    " runs in place of " + agent->id() + ".");
  }
  return std::unexpected(
      host + " has no agent \"" + agent->id() +
      "\": its last probe did not find it on the host's PATH. Install it there and probe the "
      "host again.");
}

}  // namespace kestrune::sidecar
