// A run's first process and how it is started: on this machine the run's supervisor, with the
// agent below it and the supervisor's control socket as its standard input; for a run on a remote
// host ssh, with the run's command there. Both lead a process group of their own. Its two output
// streams are read into lines without blocking, and it is reaped once it has exited.
#pragma once

#include <poll.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "platform/subprocess.h"
#include "platform/unique_fd.h"
#include "sidecar/remote/remote_access.h"
#include "sidecar/runs/output_line.h"

namespace kestrune::sidecar {

// The supervisor with the agent's argument vector below it. What an earlier run of this id
// recorded at `record_file` is cleared first, as it names none of this run's processes.
platform::SpawnRequest supervisor_spawn(const std::filesystem::path& supervisor, const std::string& run_id,
                                        std::chrono::milliseconds grace, const std::string& prompt_file,
                                        const std::filesystem::path& record_file,
                                        const std::vector<std::string>& agent_argv,
                                        const std::string& folder);
// ssh, running the run's command on the host; the prompt is already there as a file.
platform::SpawnRequest ssh_spawn(const RemoteAccess& remote, const std::string& run_id,
                                 const std::string& folder, const std::string& prompt_file,
                                 const std::vector<std::string>& agent_argv,
                                 const std::filesystem::path& data_folder);

class RunChild {
 public:
  // Starts the process; `wake` is the eventfd whose write ends a wait at once. `remote`: the run's
  // command first prints the process group its adapter leads on the host.
  static Result<RunChild> spawn(const platform::SpawnRequest& request, int wake, bool remote);

  pid_t pid() const { return process_.pid; }
  // The supervisor's end of its control socket; -1 for ssh.
  int control_socket() const { return remote_ ? -1 : process_.standard_input.get(); }
  // Whether the exit shows by itself, or is looked for by polling.
  bool exit_shows() const { return pidfd_.valid(); }

  // Waits up to `wait_ms` for output, the exit or a wake, and reads what came into lines. False
  // when the wait itself failed.
  bool wait(int wait_ms);
  // The lines read and not yet taken, in the order they were read.
  std::vector<OutputLines>& lines() { return lines_; }
  // Reaps the process when it has exited; after a wait.
  void reap_if_exited();
  // SIGKILL to the process's group, then reaps it.
  void kill_and_reap();
  // What the streams still hold once nothing of the group is left to keep them open.
  void read_rest();

  const std::optional<platform::ExitStatus>& exit() const { return exit_; }
  // The process group the run leads on its remote host, once its command has said so.
  const std::optional<std::string>& remote_group() const { return remote_group_; }

 private:
  RunChild(platform::SpawnedProcess process, int wake, bool remote);
  void split(int stream, bool at_end);
  void drain(int stream);
  void reap();

  platform::SpawnedProcess process_;
  platform::UniqueFd pidfd_;
  bool remote_;
  pollfd watched_[4];
  std::string pending_[2];
  std::vector<OutputLines> lines_;
  std::optional<platform::ExitStatus> exit_;
  std::optional<std::string> remote_group_;
};

}  // namespace kestrune::sidecar
