/*
 * Starts programs through posix_spawn and can collect what they write. spawn_with_pipes connects
 * the child's streams and hands this process's ends to its caller, who then owns them and has to
 * wait for the pid. run_and_capture builds on it: one poll loop feeds the input and drains both
 * outputs until they end or the deadline passes, then the group is stopped after a time-out and
 * the program is reaped. stop_process_group has to run before that waitpid, because it relies on
 * the leader not being reaped yet.
 */
#include "platform/subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

extern char** environ;

namespace kestrune::platform {
namespace {

// Takes the error number as an argument because the posix_spawn calls return theirs instead of
// setting errno. Example: "pipe: Too many open files (os error 24)".
std::string system_failure(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error) + " (os error " + std::to_string(error) + ")";
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

Result<Pipe> make_pipe() {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return failure(system_failure("pipe", errno));
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The pointers borrow the strings' own storage, so `texts` must stay alive and unchanged while the
// result is in use. The closing null is the end mark that exec expects; an empty list gives just
// that null.
std::vector<char*> as_c_strings(const std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (const auto& text : texts) pointers.push_back(const_cast<char*>(text.c_str()));
  pointers.push_back(nullptr);
  return pointers;
}

// Pairs each init call with its destroy call, so early returns release both objects. Copying is
// deleted because two copies would destroy the same underlying data twice.
class SpawnAttributes {
 public:
  SpawnAttributes() {
    ::posix_spawn_file_actions_init(&actions_);
    ::posix_spawnattr_init(&attributes_);
  }
  ~SpawnAttributes() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// The host may ignore SIGPIPE; children start with default signal handling and an empty mask.
short default_signal_handling(SpawnAttributes& spawn) {
  sigset_t all_signals, no_signals;
  sigfillset(&all_signals);
  sigemptyset(&no_signals);
  ::posix_spawnattr_setsigdefault(&spawn.attributes_, &all_signals);
  ::posix_spawnattr_setsigmask(&spawn.attributes_, &no_signals);
  // The two setters above have no effect until these flags reach posix_spawnattr_setflags, so the
  // caller must pass them on, combined with any flags of its own.
  return POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
}

}  // namespace

// Exit code 3 gives code 3 and no signal; death by SIGKILL gives signal 9 and no code.
ExitStatus decode_wait_status(int status) {
  ExitStatus decoded;
  if (WIFEXITED(status)) decoded.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) decoded.signal = WTERMSIG(status);
  return decoded;
}

void close_on_exec(int fd) {
  if (fd >= 0) ::fcntl(fd, F_SETFD, ::fcntl(fd, F_GETFD) | FD_CLOEXEC);
}

Result<SpawnedProcess> spawn_with_pipes(const SpawnRequest& request) {
  if (request.argv.empty()) return failure("no program to start");

  std::optional<Pipe> input;
  if (request.standard_input_socket) {
    int ends[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
      return failure(system_failure("socketpair", errno));
    // ends[1] goes to the child and ends[0] stays here. Both are two-way, so the descriptor
    // returned as standard_input can also be read for the child's answers.
    input = Pipe{UniqueFd(ends[1]), UniqueFd(ends[0])};
  } else if (!request.null_standard_input) {
    auto made = make_pipe();
    if (!made) return failure(made.error());
    input = std::move(*made);
  }
  auto output = make_pipe();
  if (!output) return failure(output.error());
  auto error_output = make_pipe();
  if (!error_output) return failure(error_output.error());

  // The actions below run in the child in the order they are added. The dup2 copies lose
  // close-on-exec and survive the exec, and closing everything above standard error must come
  // after them, since it also closes the pipe ends they are copied from.
  SpawnAttributes spawn;
  if (input) {
    ::posix_spawn_file_actions_adddup2(&spawn.actions_, input->read_end.get(), STDIN_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(&spawn.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(&spawn.actions_, output->write_end.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(&spawn.actions_, error_output->write_end.get(), STDERR_FILENO);
  // Descriptors a library opened without close-on-exec, or one opened by another thread while
  // this spawn runs, stay here as well.
  ::posix_spawn_file_actions_addclosefrom_np(&spawn.actions_, STDERR_FILENO + 1);

  if (request.working_folder)
    ::posix_spawn_file_actions_addchdir_np(&spawn.actions_, request.working_folder->c_str());

  short flags = default_signal_handling(spawn);
  if (request.own_process_group) {
    // Group 0 means a new group whose id is the child's own pid, which is what lets
    // stop_process_group address it by that pid.
    flags |= POSIX_SPAWN_SETPGROUP;
    ::posix_spawnattr_setpgroup(&spawn.attributes_, 0);
  }
  ::posix_spawnattr_setflags(&spawn.attributes_, flags);

  auto argv = as_c_strings(request.argv);
  std::vector<char*> environment;
  // Kept in a local that outlives the spawn call, because envp points into it. A present but empty
  // list starts the child with no variables at all, unlike an absent one.
  if (request.environment) environment = as_c_strings(*request.environment);
  char** envp = request.environment ? environment.data() : environ;

  pid_t pid = -1;
  const int error = ::posix_spawnp(&pid, argv[0], &spawn.actions_, &spawn.attributes_, argv.data(), envp);
  if (error != 0) return failure(system_failure("cannot start " + request.argv[0], error));

  SpawnedProcess process;
  process.pid = pid;
  // Only this process's ends are moved out. The child's ends stay in the Pipe objects and close on
  // return; if a write end stayed open here, reading the output would never reach its end.
  if (input) process.standard_input = std::move(input->write_end);
  process.standard_output = std::move(output->read_end);
  process.standard_error = std::move(error_output->read_end);
  return process;
}

Result<pid_t> spawn_detached(const std::vector<std::string>& argv) {
  if (argv.empty()) return failure("no program to start");
  SpawnAttributes spawn;
  ::posix_spawn_file_actions_addopen(&spawn.actions_, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_addclosefrom_np(&spawn.actions_, STDERR_FILENO + 1);
  ::posix_spawnattr_setflags(&spawn.attributes_, default_signal_handling(spawn) | POSIX_SPAWN_SETSID);
  auto c_argv = as_c_strings(argv);
  pid_t pid = -1;
  // Unlike posix_spawnp above, this does no PATH search, so argv[0] has to be a path.
  const int error =
      ::posix_spawn(&pid, c_argv[0], &spawn.actions_, &spawn.attributes_, c_argv.data(), environ);
  if (error != 0) return failure(system_failure("cannot start " + argv[0], error));
  return pid;
}

// The leader must be an unreaped child of this process that leads its own group. Negating its pid
// makes kill address the whole group, so a leader of 0 would hit the caller's own group instead.
void stop_process_group(pid_t leader, std::chrono::milliseconds grace) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // With a grace of 250 ms, SIGTERM goes out at about 0, 100 and 200 ms, while the 10 ms sleep
  // lets an early end be noticed soon.
  for (auto next_term = std::chrono::steady_clock::now(); std::chrono::steady_clock::now() < deadline;) {
    if (std::chrono::steady_clock::now() >= next_term) {
      ::kill(-leader, SIGTERM);
      next_term += std::chrono::milliseconds(100);
    }
    // With WNOHANG, waitid also returns 0 while the leader is still running and then leaves si_pid
    // at zero, so the pid has to be compared too. WNOWAIT leaves the exit status for a later
    // waitpid.
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(leader), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
        info.si_pid == leader)
      break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-leader, SIGKILL);
}

Result<CapturedRun> run_and_capture(const std::vector<std::string>& argv, const CaptureOptions& options) {
  SpawnRequest request;
  request.argv = argv;
  request.null_standard_input = !options.standard_input;
  request.own_process_group = true;
  request.working_folder = options.working_folder;
  request.environment = options.environment;
  auto spawned = spawn_with_pipes(request);
  if (!spawned) return failure(spawned.error());

  CapturedRun run;
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  pollfd streams[3] = {{spawned->standard_output.get(), POLLIN, 0},
                       {spawned->standard_error.get(), POLLIN, 0},
                       {-1, POLLOUT, 0}};
  std::string* sinks[2] = {&run.standard_output, &run.standard_error};
  int open_streams = 2;
  std::string_view input = options.standard_input ? std::string_view(*options.standard_input) : "";
  if (options.standard_input) {
    // Non-blocking, because a blocking write of a large input could wait for a program that is
    // itself waiting for its output to be read. Empty input closes the pipe at once, so the
    // program sees the end of its input straight away.
    const int fd = spawned->standard_input.get();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    if (input.empty())
      spawned->standard_input.reset();
    else
      streams[2].fd = fd;
  }

  while (open_streams > 0) {
    // Computed anew each round, so steady output or interrupted polls cannot extend the time-out.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timed_out = true;
      break;
    }
    const int ready = ::poll(streams, 3, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) break;
    if (streams[2].fd >= 0 && streams[2].revents != 0) {
      // A pipe may take only part of the input; the rest stays in `input` for a later round.
      const ssize_t written = ::write(streams[2].fd, input.data(), input.size());
      if (written > 0) input.remove_prefix(static_cast<std::size_t>(written));
      // All written, or the program closed its end: the end of its input.
      if (input.empty() || (written < 0 && errno != EAGAIN && errno != EINTR)) {
        streams[2].fd = -1;
        spawned->standard_input.reset();
      }
    }
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[4096];
      // One read per stream and round, so a busy stream cannot starve the other. A hang-up also
      // sets revents, and the read then returns 0 and retires the stream.
      const ssize_t count = ::read(streams[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        // The min keeps the unsigned subtraction from wrapping. With a limit of 5000 and two reads
        // of 4096 bytes, the first is kept whole and the second has room for 904, which sets
        // output_truncated.
        const std::size_t room = options.output_limit - std::min(options.output_limit, sinks[i]->size());
        const std::size_t kept = std::min(room, static_cast<std::size_t>(count));
        sinks[i]->append(buffer, kept);
        if (kept < static_cast<std::size_t>(count)) run.output_truncated = true;
      } else if (count == 0 || errno != EINTR) {
        streams[i].fd = -1;  // negative fds are skipped by poll
        --open_streams;
      }
    }
  }

  if (run.timed_out) stop_process_group(spawned->pid, options.stop_grace);
  int status = 0;
  while (::waitpid(spawned->pid, &status, 0) < 0 && errno == EINTR) {
  }
  run.status = decode_wait_status(status);
  return run;
}

// CaptureOptions gives its timeout no initial value, so it is set here; the other options keep
// their defaults, which means no input and no output limit.
Result<CapturedRun> run_and_capture(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  CaptureOptions options;
  options.timeout = timeout;
  return run_and_capture(argv, options);
}

}  // namespace kestrune::platform
