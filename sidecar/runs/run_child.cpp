/*
 * Builds the command for a run's first process, starts it, turns its output into chunks of lines
 * and collects its exit. A caller loops over `wait`, takes `lines` and calls `reap_if_exited`;
 * once the exit is known, `read_rest` hands over what the streams still hold. `wait` and
 * `read_rest` both go through `drain`, which reads into a pending text per stream, and `split`,
 * which moves finished lines out of it. Killing works on the whole process group, so it depends on
 * both spawn requests asking for a group of their own.
 */
#include "sidecar/runs/run_child.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace kestrune::sidecar {

namespace fs = std::filesystem;

platform::SpawnRequest supervisor_spawn(const fs::path& supervisor, const std::string& run_id,
                                        std::chrono::milliseconds grace, const std::string& prompt_file,
                                        const fs::path& record_file,
                                        const std::vector<std::string>& agent_argv,
                                        const std::string& folder) {
  platform::SpawnRequest spawn;
  spawn.argv = {supervisor.string(), "--run-id", run_id, "--grace-ms", std::to_string(grace.count())};
  // The supervisor's standard input is its control socket; the agent reads its prompt from the
  // run's prompt file instead.
  if (!prompt_file.empty()) spawn.argv.insert(spawn.argv.end(), {"--input", prompt_file});
  std::error_code error;
  fs::create_directories(record_file.parent_path(), error);
  fs::remove(record_file, error);
  spawn.argv.insert(spawn.argv.end(), {"--record", record_file.string()});
  // Ends the supervisor's own options, so an agent argument that starts with dashes is not read as
  // one of them.
  spawn.argv.push_back("--");
  spawn.argv.insert(spawn.argv.end(), agent_argv.begin(), agent_argv.end());
  spawn.standard_input_socket = true;
  spawn.own_process_group = true;
  spawn.working_folder = fs::path(folder);
  return spawn;
}

platform::SpawnRequest ssh_spawn(const RemoteAccess& remote, const std::string& run_id,
                                 const std::string& folder, const std::string& prompt_file,
                                 const std::vector<std::string>& agent_argv, const fs::path& data_folder) {
  platform::SpawnRequest spawn;
  spawn.argv = remote.command(remote_run_command(run_id, folder, prompt_file, agent_argv));
  // A remote run's prompt is already on its host; ssh itself reads nothing.
  spawn.null_standard_input = true;
  // `kill_and_reap` signals the negative pid, which names a group only if the child leads one.
  spawn.own_process_group = true;
  spawn.working_folder = data_folder;
  return spawn;
}

Result<RunChild> RunChild::spawn(const platform::SpawnRequest& request, int wake, bool remote) {
  auto process = platform::spawn_with_pipes(request);
  if (!process) return failure(process.error());
  return RunChild(std::move(*process), wake, remote);
}

// The other methods use `watched_` by index: 0 standard output, 1 standard error, 2 the pidfd, 3
// the wake eventfd. `process_` must stay declared before `pidfd_` and `watched_`, as both are
// initialised from it. If the system call fails the pidfd is -1, an entry poll skips, and the exit
// is then looked for on each `reap_if_exited`.
RunChild::RunChild(platform::SpawnedProcess process, int wake, bool remote)
    : process_(std::move(process)),
      pidfd_(static_cast<int>(::syscall(SYS_pidfd_open, process_.pid, 0))),
      remote_(remote),
      watched_{{process_.standard_output.get(), POLLIN, 0},
               {process_.standard_error.get(), POLLIN, 0},
               {pidfd_.get(), POLLIN, 0},
               {wake, POLLIN, 0}} {
  // `drain` reads until EAGAIN; on a blocking descriptor it would hang there while the process is
  // silent.
  std::vector<int> nonblocking = {process_.standard_output.get(), process_.standard_error.get()};
  if (!remote) nonblocking.push_back(process_.standard_input.get());
  for (int fd : nonblocking) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
}

bool RunChild::wait(int wait_ms) {
  int ready = ::poll(watched_, 4, wait_ms);
  if (ready < 0 && errno != EINTR) return false;
  // Reading the eventfd resets its counter; left unread, it would make the next poll return at
  // once.
  if (watched_[3].revents != 0) {
    std::uint64_t count;
    (void)!::read(watched_[3].fd, &count, sizeof count);
  }
  for (int stream = 0; stream < 2; ++stream) {
    // Any event counts, not just POLLIN, because a closed pipe may show only as POLLHUP and its
    // end must still be read.
    if (watched_[stream].fd >= 0 && watched_[stream].revents != 0) drain(stream);
  }
  return true;
}

void RunChild::split(int stream, bool at_end) {
  std::string& text = pending_[stream];
  // The first line of a remote run's standard output is the process group, not output. It stays
  // pending until its newline has come: "4711\nhi\n" sets the group to "4711" and leaves "hi\n".
  if (remote_ && stream == 0 && !remote_group_) {
    if (std::size_t end = text.find('\n'); end != std::string::npos) {
      remote_group_ = text.substr(0, end);
      text.erase(0, end + 1);
    }
  }
  // With "a\nb\nc" pending, the last newline is at 3: "a\nb\n" goes out as one chunk and "c" waits
  // for more.
  std::size_t last = text.rfind('\n');
  if (last != std::string::npos) {
    // The whole lines go as they are; only what follows the last one is copied.
    std::string rest = text.substr(last + 1);
    text.resize(last + 1);
    lines_.push_back({stream == 0, std::move(text)});
    text = std::move(rest);
  }
  // An unfinished line goes out early once it reaches `longest_line`, so output without newlines
  // does not grow the pending text without bound.
  if (text.size() >= longest_line || (at_end && !text.empty())) {
    lines_.push_back({stream == 0, std::move(text)});
    text.clear();
  }
}

void RunChild::drain(int stream) {
  char buffer[64 * 1024];
  for (;;) {
    ssize_t count = ::read(watched_[stream].fd, buffer, sizeof buffer);
    if (count > 0) {
      pending_[stream].append(buffer, static_cast<std::size_t>(count));
      split(stream, false);
      continue;
    }
    if (count < 0 && errno == EINTR) continue;
    if (count < 0 && errno == EAGAIN) return;
    split(stream, true);  // end of the stream, or an error that ends it
    // Poll skips a negative descriptor. A closed pipe left in the set would end each later wait
    // immediately.
    watched_[stream].fd = -1;
    return;
  }
}

void RunChild::reap_if_exited() {
  if (!pidfd_.valid() || watched_[2].revents != 0) reap();
}

// The leader is looked at before it is reaped: while it is a zombie its group id cannot be taken
// by another process, so the SIGKILL to the group reaches only what the agent left.
void RunChild::reap() {
  const pid_t pid = process_.pid;
  siginfo_t info{};
  // WNOWAIT leaves the zombie in place. When nothing has exited, WNOHANG returns 0 and `si_pid`
  // stays 0, so the pid is compared too.
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
    return;
  kill_and_reap();
}

void RunChild::kill_and_reap() {
  ::kill(-process_.pid, SIGKILL);
  int status = 0;
  // Blocks until the leader is gone, which the SIGKILL just sent brings about if it was still
  // running.
  while (::waitpid(process_.pid, &status, 0) < 0 && errno == EINTR) {
  }
  exit_ = platform::decode_wait_status(status);
}

void RunChild::read_rest() {
  for (int stream = 0; stream < 2; ++stream) {
    if (watched_[stream].fd >= 0) drain(stream);
  }
  // A stream that stopped at EAGAIN instead of its end may have left a line without a newline,
  // which is handed over here.
  for (int stream = 0; stream < 2; ++stream) {
    if (!pending_[stream].empty()) split(stream, true);
  }
}

}  // namespace kestrune::sidecar
