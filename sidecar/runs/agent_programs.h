// Which program an agent run starts: a local CLI found on the PATH, an enabled custom agent, or the
// demo agent, itself or in place of a CLI where no CLI is installed at all (and always where only
// the demo agent may run). A CLI that is missing while another is installed does not run.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/agents/agent_adapter.h"
#include "sidecar/store/adapter_path_repository.h"
#include "sidecar/store/custom_agent_repository.h"

namespace kestrune::sidecar {

struct ProgramChoices {
  std::string search_path;  // where the CLIs and custom agents' bare names are looked up
  std::filesystem::path demo_agent;
  bool demo_agent_only = false;  // the CLIs are never started (tests, offline use)
  bool unsafe_cli_mode = false;
  std::vector<CustomAgent> custom_agents;
  // Executables the user picked for the local CLIs; they win over the search path.
  CustomAdapterPaths custom_paths;
};

struct AgentProgram {
  std::vector<std::string> argv;
  std::optional<std::string> note;  // for the transcript's first line: why this program runs
  bool demo_agent = false;
  // The prompt, for programs that read it from standard input; none: it is among the arguments
  // (a custom agent's template placed it there).
  std::optional<std::string> standard_input;
  OutputForm output_form = OutputForm::text;
};

// What the run may do, and where.
struct RunAccess {
  bool edits = false;  // the run's role changes files; else it only reads them
  bool in_repository = true;
};

// The program for `adapter` (a built-in agent's or a custom agent's id) in `role`, or why it cannot
// run. A CLI given `resume_session` goes on with that session of its own.
std::expected<AgentProgram, std::string> agent_program(std::string_view adapter, std::string_view role,
                                                       const std::string& prompt,
                                                       const std::optional<std::string>& model,
                                                       const ProgramChoices& choices, const RunAccess& access,
                                                       const std::optional<std::string>& resume_session);

// The program for `adapter` on a remote host `host_label`, whose probe found `host_adapters`: a CLI
// there by its name on the host's PATH, else the demo agent in its place when the host has it and
// no CLI.
std::expected<AgentProgram, std::string> remote_agent_program(
    std::string_view adapter, std::string_view role, const std::string& prompt,
    const std::optional<std::string>& model, const ProgramChoices& choices, const RunAccess& access,
    std::string_view host_label, const std::vector<std::string>& host_adapters);

// The permission level of a run with `access` under the Unsafe CLI Mode setting.
PermissionLevel permission_level(const RunAccess& access, bool unsafe_cli_mode);

// Whether `adapter` names something agent_program could start.
bool is_known_adapter(std::string_view adapter, const std::vector<CustomAgent>& custom_agents);

}  // namespace kestrune::sidecar
