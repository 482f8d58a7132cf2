// The control socket between the server and the supervisor of a run on this machine: the requests
// it is sent ('t' for SIGTERM to the run's tree, 'k' for SIGKILL) and what it answers before it
// exits.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace kestrune::sidecar {

// How long a supervisor asked to kill its tree has before the server ends the tree itself: a
// supervisor at work kills at once, so one still there has been stopped (its agent can do that)
// or hangs. It would wait on processes that do not end after SIGKILL; the server's own search
// names those too.
inline constexpr auto supervisor_last_chance = std::chrono::seconds(1);

// What the run's supervisor answered before it exited, as sentences: why the agent could not be
// started, or which processes of the run were still there after SIGKILL; and whether it said it
// had done with the run's tree, which a supervisor killed itself never does.
struct SupervisorAnswer {
  std::optional<std::string> not_started;
  std::optional<std::string> survivors;
  bool ended = false;
};

SupervisorAnswer read_supervisor_answer(int socket);

// The supervisor leads a group of its own, continued with each request: its agent may have
// stopped it. Until the supervisor is reaped nothing else can take the group's number.
void tell_supervisor(int socket, pid_t supervisor, char request);

// Processes of the run that were still there after SIGKILL, as a sentence; each named as
// "<pid>" or "<pid> (<name>)". None when there are none.
std::optional<std::string> survivors_sentence(const std::vector<std::string>& named);

// The processes as the run's end names them; a process's name is its own to choose.
std::vector<std::string> named_processes(const std::vector<pid_t>& pids);

}  // namespace kestrune::sidecar
