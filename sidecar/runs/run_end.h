// How a run's end reads once its first process has exited: succeeded, stopped, timed out, cut off
// from its host, or failed in the tool's own words.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "platform/subprocess.h"
#include "sidecar/runs/run_output.h"
#include "sidecar/runs/run_request.h"

namespace kestrune::sidecar {

struct RunOutcome {
  platform::ExitStatus exit;
  bool stopped = false;
  bool timed_out = false;
  std::chrono::milliseconds time_limit{0};
  // Why the supervisor could not start the agent.
  std::optional<std::string> not_started;
  // The connection to the run's remote host was lost; its label names it.
  std::optional<std::string> lost_host;
};

// The end, with the warnings `output` took.
RunEnd run_end(std::string run_id, const RunOutcome& outcome, RunOutput& output);

}  // namespace kestrune::sidecar
