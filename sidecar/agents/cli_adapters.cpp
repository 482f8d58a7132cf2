/*
 * Looks a CLI up by id and lets its adapter build the argument vector.
 */
#include "sidecar/agents/cli_adapters.h"

#include "sidecar/agents/agent_registry.h"

namespace kestrune::sidecar {

std::expected<std::vector<std::string>, std::string> cli_arguments(std::string_view cli,
                                                                   const CliLaunch& launch) {
  if (!is_cli_agent(cli))
    return std::unexpected("There is no agent command-line tool \"" + std::string(cli) + "\".");
  // The check above guarantees a non-null adapter; the empty arguments stand where a prompt would
  // go.
  return built_in_agent(cli)->arguments(launch, {}, {});
}

}  // namespace kestrune::sidecar
