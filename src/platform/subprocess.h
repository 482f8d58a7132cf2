// Starting child processes with piped standard streams, never through a shell.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <limits>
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
  // Standard input is one end of a socket pair instead of a pipe, so the child can answer on it.
  bool standard_input_socket = false;
  // The child leads a process group of its own, so a time-out can stop it with its children.
  bool own_process_group = false;
  // Where the child starts; absent: this process's working folder.
  std::optional<std::filesystem::path> working_folder;
};

struct SpawnedProcess {
  pid_t pid = -1;
  UniqueFd standard_input;  // invalid when null_standard_input was asked for
  UniqueFd standard_output;
  UniqueFd standard_error;
};

// The child gets the three standard streams and no other descriptor of this process.
Result<SpawnedProcess> spawn_with_pipes(const SpawnRequest& request);

// Starts a program in a session of its own that outlives this process: standard input from
// /dev/null, output and error shared with this process, no other descriptor, never waited for.
Result<pid_t> spawn_detached(const std::vector<std::string>& argv);

// SIGTERM to the group `leader` leads (repeated every 100 ms, since a program whose handler only
// notes the signal can miss one that comes just before it waits), up to `grace` for the leader to
// end, then SIGKILL to whatever is left. The leader is not reaped, so its group id cannot have been
// taken again when SIGKILL goes out; zero grace sends SIGKILL at once.
void stop_process_group(pid_t leader, std::chrono::milliseconds grace);

struct ExitStatus {
  std::optional<int> code;
  std::optional<int> signal;
};

ExitStatus decode_wait_status(int status);

// Marks a descriptor that a library opened without O_CLOEXEC, so no program started later
// inherits it even where it is not started through this module.
void close_on_exec(int fd);

struct CapturedRun {
  ExitStatus status;
  std::string standard_output;
  std::string standard_error;
  bool timed_out = false;
  // A stream wrote more than the output limit; what is kept is its beginning.
  bool output_truncated = false;
};

struct CaptureOptions {
  std::chrono::milliseconds timeout;
  std::optional<std::filesystem::path> working_folder;
  // Each stream keeps at most this many bytes; the rest is read and dropped, so the program
  // never blocks on a full pipe.
  std::size_t output_limit = std::numeric_limits<std::size_t>::max();
  // Past the time-out the process group gets SIGTERM, then SIGKILL once this has passed;
  // zero sends SIGKILL at once.
  std::chrono::milliseconds stop_grace{0};
  // Written to the program's standard input, which is then closed; absent: /dev/null.
  std::optional<std::string> standard_input;
  // "NAME=value" entries; absent: this process's environment.
  std::optional<std::vector<std::string>> environment;
};

// Runs a program (standard input from `options`, else none) in a process group of its own and collects both
// output streams. Past the time-out the group is stopped and the run reports timed_out.
Result<CapturedRun> run_and_capture(const std::vector<std::string>& argv, const CaptureOptions& options);
Result<CapturedRun> run_and_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout);

}  // namespace kestrune::platform
