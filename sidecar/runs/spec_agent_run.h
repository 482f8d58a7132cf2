// Runs of the default profile's design-stage agent whose whole output is the result: the design
// document read back from a project and the analysis of a paper. They go through the one runner
// like every other run.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

// More output than this is cut: these results are documents, not logs.
inline constexpr std::size_t largest_spec_agent_output = 5 * 1024 * 1024;

struct SpecAgentRun {
  std::string role;  // tells the agent what is asked; the agent is the design stage's
  std::string prompt;
  RunFolder folder;
  RunOwner owner;
  // Called once, on the run's thread: whether it ended well, and what it printed.
  std::function<void(bool succeeded, const std::string& output)> on_end;
  // Keeps a good end's output in the transaction that stores the end, so that whoever hears of the
  // end finds the result kept. With it, a run that printed nothing has failed: it has no result.
  std::function<Result<void>(Connection&, const std::string& run_id, const std::string& output)> store_result;
};

// Starts the run; its id, or why the runner refused it.
RunResult<std::string> start_spec_agent_run(AgentRunner& runner, Database& database, SpecAgentRun run);

// A git repository with one empty commit under the data folder, for runs that have no project.
RunResult<RunFolder> scratch_folder(const std::filesystem::path& data_folder, std::string_view name);

}  // namespace kestrune::sidecar
