#include "shell/sidecar_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/subprocess.h"

namespace kestrune::shell {
namespace {

// Splits one stream into lines. A CR at the end of a read may be the first half of CRLF, so it is held
// back until the next byte or the end of the stream decides.
class LineSplitter {
 public:
  template <typename Emit>
  void feed(std::string_view bytes, Emit&& emit) {
    for (const char c : bytes) {
      if (pending_carriage_return_) {
        pending_carriage_return_ = false;
        if (c == '\n') {
          line_ += c;
          emit(std::exchange(line_, {}));
          continue;
        }
        emit(std::exchange(line_, {}));
      }
      line_ += c;
      if (c == '\n') {
        emit(std::exchange(line_, {}));
      } else if (c == '\r') {
        pending_carriage_return_ = true;
      }
    }
  }

  template <typename Emit>
  void finish(Emit&& emit) {
    pending_carriage_return_ = false;
    if (!line_.empty()) emit(std::exchange(line_, {}));
  }

 private:
  std::string line_;
  bool pending_carriage_return_ = false;
};

// The wait status once the process has ended, reaped after `before_reap` has been told: until then
// its pid cannot be given to another process, so whoever signals it in between signals ours.
std::optional<int> reap_if_ended(pid_t pid, const std::function<void(pid_t)>& before_reap) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
      info.si_pid != pid) {
    return std::nullopt;
  }
  if (before_reap) before_reap(pid);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// A sidecar that closed both output streams but still runs is given a moment and then ended, so the
// next one never finds the port still taken.
std::optional<int> wait_or_end(pid_t pid, std::chrono::milliseconds grace,
                               const std::function<void(pid_t)>& before_reap) {
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (const auto status = reap_if_ended(pid, before_reap)) return status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ::kill(pid, SIGKILL);
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
  }
  return reap_if_ended(pid, before_reap);
}

void watch_sidecar(pid_t pid, platform::UniqueFd output, platform::UniqueFd error_output,
                   std::shared_ptr<SidecarEventQueue> queue, std::chrono::milliseconds output_end_grace,
                   std::function<void(pid_t)> before_reap) {
  LineSplitter splitters[2];
  const auto emitter = [&](int stream) {
    return [&, stream](std::string line) {
      if (stream == 0) {
        queue->push(SidecarStandardOutput{std::move(line)});
      } else {
        queue->push(SidecarStandardError{std::move(line)});
      }
    };
  };
  pollfd streams[2] = {{output.get(), POLLIN, 0}, {error_output.get(), POLLIN, 0}};
  int open_streams = 2;
  std::optional<int> wait_status;

  // Reads what is there; a process that has exited but left its pipes to a child of its own still
  // counts as ended, so the exit is checked on every wake-up and not only at end of file.
  while (open_streams > 0 && !wait_status) {
    const int ready = ::poll(streams, 2, 200);
    if (ready < 0 && errno != EINTR) {
      queue->push(SidecarFailure{std::string("poll: ") + std::strerror(errno)});
      break;
    }
    for (int i = 0; i < 2 && ready > 0; ++i) {
      if (streams[i].fd < 0 || streams[i].revents == 0) continue;
      char buffer[8192];
      const ssize_t count = ::read(streams[i].fd, buffer, sizeof buffer);
      if (count > 0) {
        splitters[i].feed(std::string_view(buffer, static_cast<std::size_t>(count)), emitter(i));
      } else if (count == 0 || errno != EINTR) {
        streams[i].fd = -1;
        --open_streams;
      }
    }
    wait_status = reap_if_ended(pid, before_reap);
  }

  if (wait_status) {
    // Take what the pipes already hold without waiting for writers that may never close them.
    for (int i = 0; i < 2; ++i) {
      if (streams[i].fd < 0) continue;
      ::fcntl(streams[i].fd, F_SETFL, ::fcntl(streams[i].fd, F_GETFL) | O_NONBLOCK);
      char buffer[8192];
      ssize_t count = 0;
      while ((count = ::read(streams[i].fd, buffer, sizeof buffer)) > 0) {
        splitters[i].feed(std::string_view(buffer, static_cast<std::size_t>(count)), emitter(i));
      }
    }
  }
  splitters[0].finish(emitter(0));
  splitters[1].finish(emitter(1));

  if (!wait_status) wait_status = wait_or_end(pid, output_end_grace, before_reap);
  if (wait_status) {
    const auto exit_status = platform::decode_wait_status(*wait_status);
    queue->push(SidecarTerminated{exit_status.code, exit_status.signal});
  }
  queue->push(SidecarEndOfStream{});
}

}  // namespace

Result<SidecarCommand> make_sidecar_command(const std::filesystem::path& folder, std::string_view name) {
  const auto program = folder / std::string(name);
  std::error_code error;
  if (!std::filesystem::is_regular_file(program, error)) {
    return failure("no executable " + program.string() + (error ? ": " + error.message() : std::string()));
  }
  if (::access(program.c_str(), X_OK) != 0) {
    return failure(program.string() + " is not executable: " + std::strerror(errno));
  }
  return SidecarCommand{program, {}, {}};
}

void SidecarEventQueue::push(SidecarEvent event) {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return abandoned_ || events_.size() < capacity; });
  if (abandoned_) return;
  events_.push_back(std::move(event));
  changed_.notify_all();
}

SidecarEvent SidecarEventQueue::pop() {
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return ended_ || !events_.empty(); });
  if (events_.empty()) return SidecarEndOfStream{};
  SidecarEvent event = std::move(events_.front());
  events_.pop_front();
  if (std::holds_alternative<SidecarEndOfStream>(event)) ended_ = true;
  changed_.notify_all();
  return event;
}

void SidecarEventQueue::abandon() {
  std::lock_guard lock(mutex_);
  abandoned_ = true;
  events_.clear();
  changed_.notify_all();
}

SidecarEventReceiver& SidecarEventReceiver::operator=(SidecarEventReceiver&& other) noexcept {
  if (this != &other) {
    if (queue_) queue_->abandon();
    queue_ = std::move(other.queue_);
  }
  return *this;
}

SidecarEventReceiver::~SidecarEventReceiver() {
  if (queue_) queue_->abandon();
}

SidecarEvent SidecarEventReceiver::next() {
  if (!queue_) return SidecarEndOfStream{};
  return queue_->pop();
}

Result<StartedSidecar> start_sidecar_process(const SidecarCommand& command,
                                             std::chrono::milliseconds output_end_grace,
                                             std::function<void(pid_t)> before_reap) {
  platform::SpawnRequest request;
  request.argv.push_back(command.program.string());
  request.argv.insert(request.argv.end(), command.arguments.begin(), command.arguments.end());
  std::vector<std::string> environment;
  environment.reserve(command.environment.size());
  for (const auto& [name, value] : command.environment) environment.push_back(name + "=" + value);
  request.environment = std::move(environment);

  auto spawned = platform::spawn_with_pipes(request);
  if (!spawned) return failure(spawned.error());

  auto queue = std::make_shared<SidecarEventQueue>();
  std::thread(watch_sidecar, spawned->pid, std::move(spawned->standard_output),
              std::move(spawned->standard_error), queue, output_end_grace, std::move(before_reap))
      .detach();
  return StartedSidecar{SidecarEventReceiver(queue),
                        SidecarChild(spawned->pid, std::move(spawned->standard_input))};
}

struct SidecarProcesses::State {
  mutable std::mutex mutex;
  std::condition_variable changed;
  std::set<pid_t> running;
  bool ending = false;
};

SidecarProcesses::SidecarProcesses() : state_(std::make_shared<State>()) {}

Result<StartedSidecar> SidecarProcesses::start(const SidecarCommand& command) {
  // Held across the start, so the reader's report of a quick end never comes before the pid is known.
  std::lock_guard lock(state_->mutex);
  if (state_->ending) return failure("the application is ending");
  auto started = start_sidecar_process(command, std::chrono::seconds(5), [state = state_](pid_t pid) {
    std::lock_guard reaped(state->mutex);
    state->running.erase(pid);
    state->changed.notify_all();
  });
  if (started) state_->running.insert(started->child.pid());
  return started;
}

void SidecarProcesses::end_all(std::chrono::milliseconds grace) {
  std::unique_lock lock(state_->mutex);
  state_->ending = true;
  // A pid leaves the set before it is reaped, so every pid signalled here is still ours.
  for (const pid_t pid : state_->running) ::kill(pid, SIGTERM);
  if (state_->changed.wait_for(lock, grace, [&] { return state_->running.empty(); })) return;
  for (const pid_t pid : state_->running) ::kill(pid, SIGKILL);
  state_->changed.wait_for(lock, grace, [&] { return state_->running.empty(); });
}

std::size_t SidecarProcesses::running() const {
  std::lock_guard lock(state_->mutex);
  return state_->running.size();
}

}  // namespace kestrune::shell
