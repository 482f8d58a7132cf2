// One agent Kestrune can start. Each agent lives in a folder of its own under sidecar/agents and
// says here what the rest of the server needs to know of it; agent_registry.h is the one list of
// them, and nothing outside sidecar/agents tells agents apart by their names.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/agents/agent_output.h"
#include "sidecar/agents/cli_adapters.h"
#include "sidecar/sessions/session_store.h"

namespace kestrune::sidecar {

enum class AgentKind {
  cli,     // an agent command-line tool found on the PATH (or at a path the user gave)
  demo,    // Kestrune's own demo agent, which needs no model service
  custom,  // a program the user registered, started with its argument template
};

// Dollars per million tokens.
struct TokenPrice {
  double input_per_million = 0;
  double output_per_million = 0;
};

class AgentAdapter {
 public:
  virtual ~AgentAdapter() = default;

  // The id that records store and requests name: "claude", "demo", a custom agent's id.
  virtual std::string id() const = 0;
  // How the agent is shown to the user.
  virtual std::string label() const = 0;
  virtual AgentKind kind() const = 0;

  // The executable's name on a PATH; a custom agent's command as the user gave it.
  virtual std::string program_name() const = 0;
  // The command that asks `executable` for its version, to tell that it starts.
  virtual std::vector<std::string> version_probe(const std::string& executable) const = 0;

  // The argument vector of a run, `launch.program` first, or why the agent cannot run so.
  virtual std::expected<std::vector<std::string>, std::string> arguments(const CliLaunch& launch,
                                                                         std::string_view role,
                                                                         const std::string& prompt) const = 0;
  // Whether the prompt goes to the program on standard input rather than among its arguments.
  virtual bool prompt_on_standard_input() const = 0;
  // How the program's output is read (the decoder make_output_decoder gives for it).
  virtual OutputForm output_form() const = 0;

  // The file of standing instructions the agent reads at the top of a project, if it has one.
  virtual std::optional<std::string> instruction_file() const = 0;
  // What its model service charges, when Kestrune knows it.
  virtual std::optional<TokenPrice> price() const = 0;
  // The command that installs the tool, for the user to run; none for agents nobody installs.
  virtual std::optional<std::string> install_hint() const = 0;

  // The form the agent records its sessions in; none for an agent whose sessions Kestrune does not
  // read.
  virtual std::optional<SessionFormat> session_format() const = 0;
  // Where it keeps them under this process's environment; none where that names no home for it.
  virtual std::optional<std::filesystem::path> session_folder() const = 0;
  // Whether a run of it can go on with one of its sessions.
  virtual bool resumes_sessions() const = 0;
  // Whether it finds a session to resume only among those of the folder it runs in.
  virtual bool resumes_only_in_own_folder() const = 0;
};

}  // namespace kestrune::sidecar
