#include "sidecar/agents/cli_adapters.h"

namespace kestrune::sidecar {

std::expected<std::vector<std::string>, std::string> cli_arguments(std::string_view cli,
                                                                   const CliLaunch& launch) {
  if (cli == "codex") return codex_arguments(launch);
  if (cli == "gemini") return gemini_arguments(launch);
  return claude_arguments(launch);
}

OutputForm cli_output_form(std::string_view cli) {
  if (cli == "codex") return OutputForm::codex_json;
  if (cli == "gemini") return OutputForm::gemini_stream;
  return OutputForm::claude_stream;
}

}  // namespace kestrune::sidecar
