// The sidecar as a child process: its command, its start with piped streams, and the events it gives.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "common/result.h"
#include "platform/unique_fd.h"

namespace kestrune::shell {

struct SidecarCommand {
  std::filesystem::path program;
  std::vector<std::string> arguments;
  // The complete environment of the child, in order; nothing is inherited beyond it.
  std::vector<std::pair<std::string, std::string>> environment;
};

// Looks up the executable of that name in the given folder.
Result<SidecarCommand> make_sidecar_command(const std::filesystem::path& folder, std::string_view name);

// One line of a stream, its line ending (LF, CR or CRLF) kept when it had one.
struct SidecarStandardOutput {
  std::string bytes;
};
struct SidecarStandardError {
  std::string bytes;
};
struct SidecarFailure {
  std::string message;
};
struct SidecarTerminated {
  std::optional<int> code;
  std::optional<int> signal;
};
struct SidecarEndOfStream {};

using SidecarEvent = std::variant<SidecarStandardOutput, SidecarStandardError, SidecarFailure,
                                  SidecarTerminated, SidecarEndOfStream>;

// The queue between a sidecar's reader thread and whoever watches it.
class SidecarEventQueue {
 public:
  // Blocks while the queue is full, so a flood of output holds the child back instead of growing memory.
  void push(SidecarEvent event);
  SidecarEvent pop();
  void abandon();

  static constexpr std::size_t capacity = 4096;

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<SidecarEvent> events_;
  bool ended_ = false;
  bool abandoned_ = false;
};

// Receives the events of one sidecar. Dropping it discards whatever that sidecar still sends.
class SidecarEventReceiver {
 public:
  explicit SidecarEventReceiver(std::shared_ptr<SidecarEventQueue> queue) : queue_(std::move(queue)) {}
  SidecarEventReceiver(SidecarEventReceiver&&) = default;
  SidecarEventReceiver& operator=(SidecarEventReceiver&& other) noexcept;
  SidecarEventReceiver(const SidecarEventReceiver&) = delete;
  SidecarEventReceiver& operator=(const SidecarEventReceiver&) = delete;
  ~SidecarEventReceiver();

  // The next event; after the end of the stream, the end again.
  SidecarEvent next();

 private:
  std::shared_ptr<SidecarEventQueue> queue_;
};

// The host's hold on a started sidecar. Releasing it closes the host's end of the child's standard
// input; the process itself keeps running.
class SidecarChild {
 public:
  SidecarChild(pid_t pid, platform::UniqueFd standard_input)
      : pid_(pid), standard_input_(std::move(standard_input)) {}
  pid_t pid() const { return pid_; }
  void release() { standard_input_.reset(); }

 private:
  pid_t pid_;
  platform::UniqueFd standard_input_;
};

struct StartedSidecar {
  SidecarEventReceiver events;
  SidecarChild child;
};

// Starts the command with piped standard streams and a reader thread that splits output into lines.
// A sidecar that closes both output streams but keeps running is ended after the grace period.
// `before_reap` runs on the reader thread once the process has ended, just before it is reaped.
Result<StartedSidecar> start_sidecar_process(
    const SidecarCommand& command, std::chrono::milliseconds output_end_grace = std::chrono::seconds(5),
    std::function<void(pid_t)> before_reap = {});

// The sidecars a shell has started and not yet reaped, so that none outlives the application.
class SidecarProcesses {
 public:
  SidecarProcesses();

  // Starts the command, unless the application is ending.
  Result<StartedSidecar> start(const SidecarCommand& command);

  // Refuses every later start, sends SIGTERM to each running sidecar, SIGKILL to those still running
  // after the grace, and returns once all of them are reaped (or a second grace has passed).
  void end_all(std::chrono::milliseconds grace);

  std::size_t running() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace kestrune::shell
