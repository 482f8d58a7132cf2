// How the agent command-line tools are started: each non-interactive with its prompt on standard
// input, at the permission level of the run, asked for its event stream, which its decoder reads.
// Each tool's own argument builder and decoder live in its folder (claude/, codex/, gemini/).
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/agents/agent_output.h"

namespace kestrune::sidecar {

// What a run may do to its folder: read it only (spec roles, research, review questions), edit
// files inside it (implementation, write missions, chat take-over), or, in Unsafe CLI Mode, edit
// runs with every confirmation and sandbox of the tool bypassed.
enum class PermissionLevel { read_only, edit, unsafe };

struct CliLaunch {
  std::string program;  // the executable, or its name on a remote host's PATH
  PermissionLevel level = PermissionLevel::read_only;
  std::optional<std::string> model;
  bool in_repository = true;  // the run's folder is a git work tree
  bool as_root = false;       // the tool would run as the superuser
  // The tool's own session to go on with, by its id, in the run's folder.
  std::optional<std::string> resume_session;
};

// The argument vector of the CLI with the id `cli`, or why the tool cannot run so; a session to
// resume is refused unless it is an id of the CLI's own form.
std::expected<std::vector<std::string>, std::string> cli_arguments(std::string_view cli,
                                                                   const CliLaunch& launch);

std::expected<std::vector<std::string>, std::string> claude_arguments(const CliLaunch& launch);
std::expected<std::vector<std::string>, std::string> codex_arguments(const CliLaunch& launch);
std::expected<std::vector<std::string>, std::string> gemini_arguments(const CliLaunch& launch);

std::unique_ptr<OutputDecoder> claude_output_decoder();
std::unique_ptr<OutputDecoder> codex_output_decoder();
std::unique_ptr<OutputDecoder> gemini_output_decoder();

}  // namespace kestrune::sidecar
