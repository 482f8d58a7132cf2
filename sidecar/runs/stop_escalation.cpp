/*
 * Carries a run from a stop request or a passed deadline to SIGTERM and, one grace period later,
 * to SIGKILL. advance has to be called repeatedly, with wait_ms giving the longest sleep between
 * calls. A set kill_at_ means the escalation has begun, and the sent flags keep each signal to one
 * sending.
 */
#include "sidecar/runs/stop_escalation.h"

#include <signal.h>

#include <algorithm>

#include "sidecar/runs/supervisor_socket.h"

namespace kestrune::sidecar {

void StopEscalation::advance(Clock::time_point now, bool stop_requested,
                             const std::optional<std::string>& remote_group) {
  if (stop_requested && !kill_at_) {
    stopped_ = true;
    kill_at_ = now + grace_;
  }
  // The stop request is looked at first, so a run that is both stopped and late counts as stopped,
  // not timed out.
  if (!kill_at_ && now >= deadline_) {
    timed_out_ = true;
    kill_at_ = now + grace_;
  }
  if (kill_at_) signal(now >= *kill_at_, remote_group);
}

bool StopEscalation::supervisor_gave_up(Clock::time_point now) const {
  return !remote_ && kill_at_ && now >= *kill_at_ + supervisor_last_chance;
}

int StopEscalation::wait_ms(Clock::time_point now, bool exit_shows,
                            std::optional<Clock::time_point> output_due) const {
  if (kill_at_ && now >= *kill_at_) return 20;  // SIGKILL sent: wait for the exit to show
  auto next = kill_at_ ? *kill_at_ : deadline_;
  auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();
  if (!exit_shows) wait = std::min<long long>(wait, 50);
  // Rounded up, since a wait cut to whole milliseconds would wake just before the output is due.
  if (output_due)
    wait = std::min<long long>(wait, std::chrono::ceil<std::chrono::milliseconds>(*output_due - now).count());
  return static_cast<int>(std::clamp<long long>(wait, 0, 60'000));
}

void StopEscalation::signal(bool kill, const std::optional<std::string>& remote_group) {
  // A remote run whose group is not known yet leaves term_sent_ unset, so a later call can still
  // send it.
  if (!term_sent_ && (!remote_ || remote_group)) {
    term_sent_ = true;
    if (remote_)
      remote_->signal_group(*remote_group, "TERM", run_id_);
    else
      tell_supervisor(supervisor_, leader_, 't');
  }
  if (!kill) return;
  killing_ = true;
  if (kill_sent_) return;
  kill_sent_ = true;
  if (!remote_) {
    tell_supervisor(supervisor_, leader_, 'k');
    return;
  }
  if (remote_group) remote_->signal_group(*remote_group, "KILL", run_id_);
  ::kill(-leader_, SIGKILL);
}

}  // namespace kestrune::sidecar
