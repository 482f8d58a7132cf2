// The prompt of a run with the images attached to it: they go beside the run as files, named at
// the end of the prompt, so every agent gets them. The prompt reaches the agent as a file, never
// on a command line: on a remote host the run's command hands it to the program, on this machine
// the supervisor does, from a file only this user can read.
#pragma once

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "sidecar/remote/remote_access.h"
#include "sidecar/runs/agent_programs.h"
#include "sidecar/runs/run_request.h"

namespace kestrune::sidecar {

struct RunPrompt {
  std::string text;
  // On a remote host the images are written once the run's folders there are ready: each file
  // there with its bytes (the request's).
  std::vector<std::pair<std::string, const std::string*>> remote_images;
};

// `prompt` with `images` named at its end; on this machine they are written at once.
RunResult<RunPrompt> prompt_with_images(std::string prompt, const std::vector<RunImage>& images,
                                        std::string_view run_id, const std::filesystem::path& data_folder,
                                        const RemoteAccess* remote);

// Writes the prompt and the remote images where the run's program reads them; answers the prompt
// file, empty when the program gets its prompt among its arguments.
RunResult<std::string> write_run_prompt(const RunPrompt& prompt, const AgentProgram& program,
                                        std::string_view run_id, const std::filesystem::path& data_folder,
                                        const RemoteAccess* remote);

}  // namespace kestrune::sidecar
