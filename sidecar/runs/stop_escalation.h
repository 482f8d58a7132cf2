// How a run is ended once it is asked to stop or passes its time limit: SIGTERM first, SIGKILL once
// the grace has passed. On this machine the run's supervisor is asked to signal its tree; on a
// remote host the run's process group there is signalled, and only then is the ssh channel ended.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "sidecar/remote/remote_access.h"

namespace kestrune::sidecar {

class StopEscalation {
 public:
  using Clock = std::chrono::steady_clock;

  // `leader`: the run's first process (the supervisor, or ssh); `supervisor`: the control socket of
  // a run on this machine; `remote`: the host of a run there, which outlives this.
  StopEscalation(std::string run_id, pid_t leader, int supervisor, const RemoteAccess* remote,
                 std::chrono::milliseconds grace, Clock::time_point deadline)
      : run_id_(std::move(run_id)),
        leader_(leader),
        supervisor_(supervisor),
        remote_(remote),
        grace_(grace),
        deadline_(deadline) {}

  // Starts the escalation when the run was asked to stop or has passed its deadline, and sends
  // what is due. `remote_group`: the group the run leads on its host, once it has said so; a
  // group reported after the stop still gets its SIGTERM.
  void advance(Clock::time_point now, bool stop_requested, const std::optional<std::string>& remote_group);
  // A supervisor still there past its last chance does not end the tree; the server does.
  bool supervisor_gave_up(Clock::time_point now) const;
  // How long to wait for the run before the next step is due; `exit_shows` is false where the
  // run's exit is looked for by polling. `output_due`: when held output must go out.
  int wait_ms(Clock::time_point now, bool exit_shows, std::optional<Clock::time_point> output_due) const;

  bool stopped() const { return stopped_; }
  bool timed_out() const { return timed_out_; }
  // The signal that ended the run, as its record names it.
  std::string_view signal_name() const { return killing_ ? "SIGKILL" : "SIGTERM"; }

 private:
  void signal(bool kill, const std::optional<std::string>& remote_group);

  std::string run_id_;
  pid_t leader_;
  int supervisor_;
  const RemoteAccess* remote_;
  std::chrono::milliseconds grace_;
  Clock::time_point deadline_;
  std::optional<Clock::time_point> kill_at_;
  bool stopped_ = false;
  bool timed_out_ = false;
  bool killing_ = false;
  bool term_sent_ = false;
  bool kill_sent_ = false;
};

}  // namespace kestrune::sidecar
