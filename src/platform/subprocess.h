// Starting child processes with piped standard streams, never through a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace kestrune::platform {

struct SpawnRequest {
  // argv[0] names the program: a path, or a name looked up in PATH.
  std::vector<std::string> argv;
  // "NAME=value" entries; absent means the child inherits this process's environment.
  std::optional<std::vector<std::string>> environment;
  // The child gets /dev/null as standard input instead of a pipe.
  bool null_standard_input = false;
  // The child leads a process group of its own, so a time-out can stop it with its children.
  bool own_process_group = false;
  // The child's working folder; absent means this process's own.
  std::optional<std::string> working_folder;
};

struct SpawnedProcess {
  pid_t pid = -1;
  UniqueFd standard_input;  // invalid when null_standard_input was asked for
  UniqueFd standard_output;
  UniqueFd standard_error;
};

Result<SpawnedProcess> spawn_with_pipes(const SpawnRequest& request);

// Starts a program in a session of its own that outlives this process: standard input from
// /dev/null, output and error shared with this process, never waited for.
Result<pid_t> spawn_detached(const std::vector<std::string>& argv);

struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
};

ExitStatus decode_wait_status(int status);

struct CapturedRun {
  ExitStatus status;
  std::string standard_output;
  std::string standard_error;
  bool timed_out = false;
};

// Runs a program with no standard input and collects both output streams. Past the time-out the
// program and its process group are killed and the run reports timed_out.
Result<CapturedRun> run_and_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace kestrune::platform
