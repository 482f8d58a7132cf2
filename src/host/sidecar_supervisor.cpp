/*
 * Reads the sidecar's events one at a time, echoes its output to the log with the token masked,
 * and starts a new process when the current one ends. An end first takes the readiness down; then
 * the page is told, the backoff is slept, and the new process's events replace the old receiver.
 * The loop goes on reading from that receiver, so the whole cycle stays on the calling thread. The
 * stop token is checked between steps and handed to each sleep.
 */
#include "host/sidecar_supervisor.h"

#include <algorithm>

#include "common/utf8.h"
#include "host/host_log.h"
#include "host/internal_token.h"

namespace kestrune::host {
namespace {

constexpr int health_probe_tries = 30;
constexpr std::chrono::milliseconds health_probe_pause{200};
constexpr std::chrono::seconds pause_after_failed_start{2};

std::string optional_number(const std::optional<int>& value) {
  return value ? "Some(" + std::to_string(*value) + ")" : "None";
}

class Supervisor {
 public:
  Supervisor(shell::WindowShell& shell, SidecarLaunch launch, shell::SidecarEventReceiver receiver,
             SidecarReadiness& readiness, Waiting waiting, std::stop_token stop)
      : shell_(shell),
        launch_(std::move(launch)),
        receiver_(std::move(receiver)),
        readiness_(readiness),
        waiting_(std::move(waiting)),
        stop_(std::move(stop)),
        last_restart_(waiting_.now()) {}

  void run() {
    while (!stop_.stop_requested()) {
      const auto event = shell_.next_sidecar_event(receiver_);
      // Output and reported failures leave the sidecar up; any other event, such as a termination
      // or the end of the stream, leads to a restart.
      if (echo(event)) continue;
      // Taken down before the drain and the backoff, so ready() answers false until a new process
      // has been seen listening.
      readiness_.ended();
      if (const auto* terminated = std::get_if<shell::SidecarTerminated>(&event)) {
        write_log_line("[sidecar] terminated: code=" + optional_number(terminated->code) +
                       " signal=" + optional_number(terminated->signal));
        // Its last lines usually say why it ended: echo what is still queued before restarting.
        while (true) {
          const auto rest = shell_.next_sidecar_event(receiver_);
          if (std::holds_alternative<shell::SidecarEndOfStream>(rest)) break;
          echo(rest);
        }
      }
      restart();
    }
  }

 private:
  // Echoes output lines; true when the event was one that needs nothing more.
  bool echo(const shell::SidecarEvent& event) {
    if (const auto* out = std::get_if<shell::SidecarStandardOutput>(&event)) {
      // The sidecar knows the token from its arguments and may print it, so the text is masked
      // before it reaches the log.
      write_log_line("[sidecar:out] " + mask_token(decode_utf8_lossy(out->bytes), launch_.internal_token));
      readiness_.wrote_line();
      return true;
    }
    if (const auto* err = std::get_if<shell::SidecarStandardError>(&event)) {
      write_log_line("[sidecar:err] " + mask_token(decode_utf8_lossy(err->bytes), launch_.internal_token));
      readiness_.wrote_line();
      return true;
    }
    return std::holds_alternative<shell::SidecarFailure>(event);
  }

  void announce_restart() {
    const auto now = waiting_.now();
    // Ends close together raise the count, and a gap of more than 120 s since the last
    // announcement starts it again: with attempt_ at 3, a gap of 40 s gives 4 and one of 121 s
    // gives 1.
    attempt_ = now - last_restart_ > restart_count_reset_after ? 1 : attempt_ + 1;
    last_restart_ = now;
    const auto backoff = restart_backoff(attempt_);
    // Without a main window the restart goes on untold to the page, and a script that fails to run
    // does not hold it up either.
    if (const auto main_window = shell_.get_window("main")) {
      (void)shell_.eval_script(*main_window, sidecar_restart_script(attempt_, backoff));
    }
    write_log_line("[sidecar] restarting (attempt " + std::to_string(attempt_) + ", backoff " +
                   std::to_string(backoff.count()) + "ms)");
    waiting_.sleep(backoff, stop_);
  }

  void restart() {
    // A command that cannot be made now (the executable being replaced, say) is tried again after
    // the next pause, and the page keeps hearing about each attempt.
    std::optional<shell::SidecarCommand> command;
    while (!command) {
      if (stop_.stop_requested()) return;
      announce_restart();
      // The stop may have cut the backoff short; no process is started then.
      if (stop_.stop_requested()) return;
      auto made = make_sidecar_launch_command(shell_, launch_);
      if (made) {
        command = std::move(*made);
      } else {
        write_log_line("Failed to find sidecar: " + made.error());
      }
    }

    auto started = shell_.spawn_sidecar(*command);
    if (!started) {
      write_log_line("[sidecar] restart failed: " + started.error());
      waiting_.sleep(pause_after_failed_start, stop_);
      return;  // the old receiver reports its end again, which leads to the next restart
    }
    write_log_line("[sidecar] restarted successfully on port " + std::to_string(launch_.port));
    // Replaced before the health wait, so run() reads the new process next; its output stays
    // queued until that wait is over.
    receiver_ = std::move(started->events);
    readiness_.started(started->child.pid());
    // Healthy means our own child listens: a stranger on the port is never called so, nor sent anything.
    for (int attempt = 0; attempt < health_probe_tries && !stop_.stop_requested(); ++attempt) {
      // Up to 30 looks with 200 ms after each failed one, about 6 s; running out is not treated as
      // a failure, since ready() looks again whenever it is asked.
      if (readiness_.ready()) {
        write_log_line("[sidecar] healthy after restart");
        break;
      }
      waiting_.sleep(health_probe_pause, stop_);
    }
    started->child.release();
  }

  shell::WindowShell& shell_;
  SidecarLaunch launch_;
  shell::SidecarEventReceiver receiver_;
  SidecarReadiness& readiness_;
  Waiting waiting_;
  std::stop_token stop_;
  std::uint32_t attempt_ = 0;
  std::chrono::steady_clock::time_point last_restart_;
};

}  // namespace

std::chrono::milliseconds restart_backoff(std::uint32_t attempt) {
  // Capping the exponent keeps the shift in range for large counts: attempt 1 gives 1000 ms, 5
  // gives 16000 ms, and from 6 on the 32000 ms is cut to 30000 ms.
  const std::uint32_t exponent = std::min<std::uint32_t>(attempt, 6);
  return std::min(std::chrono::milliseconds(500LL << exponent), std::chrono::milliseconds(30000));
}

std::string sidecar_restart_script(std::uint32_t attempt, std::chrono::milliseconds backoff) {
  return "window.dispatchEvent(new CustomEvent('kestrune:sidecar-restart', { detail: { attempt: " +
         std::to_string(attempt) + ", backoffMs: " + std::to_string(backoff.count()) + " } }))";
}

void sidecar_supervisor_task(shell::WindowShell& shell, SidecarLaunch launch,
                             shell::SidecarEventReceiver receiver, SidecarReadiness& readiness,
                             Waiting waiting, std::stop_token stop) {
  Supervisor(shell, std::move(launch), std::move(receiver), readiness, std::move(waiting), std::move(stop))
      .run();
}

}  // namespace kestrune::host
