/*
 * Turns the facts of a finished run into the message, flags, result and warnings its user sees.
 * Known causes are tested before the exit status, because a process that was killed also leaves a
 * status, which would hide the reason. The first cause that holds decides.
 */
#include "sidecar/runs/run_end.h"

#include <string.h>

#include "sidecar/runs/number_text.h"

namespace kestrune::sidecar {

namespace {

std::string exit_message(const platform::ExitStatus& status) {
  if (status.code) return "The agent exited with status " + std::to_string(*status.code) + ".";
  if (status.signal) {
    const char* name = ::strsignal(*status.signal);
    return "The agent was ended by signal " + std::to_string(*status.signal) +
           (name != nullptr ? " (" + std::string(name) + ")." : ".");
  }
  return "The agent ended in an unknown way.";
}

std::string time_out_message(std::chrono::milliseconds time_limit) {
  // The cast drops the remainder: 90000 ms reads as 1 minute, and 45000 ms gives 0 and takes the
  // general wording.
  auto minutes = std::chrono::duration_cast<std::chrono::minutes>(time_limit).count();
  return minutes > 0 ? "The run took longer than " + plural(static_cast<std::size_t>(minutes), "minute") +
                           " and was stopped."
                     : "The run took longer than its time limit and was stopped.";
}

}  // namespace

RunEnd run_end(std::string run_id, const RunOutcome& outcome, RunOutput& output) {
  RunEnd end{std::move(run_id), false, false, {}};
  if (outcome.lost_host) {
    end.message = "The connection to " + *outcome.lost_host + " was lost.";
  } else if (outcome.not_started) {
    end.message = "The agent could not be started: " + *outcome.not_started;
  } else if (outcome.timed_out) {
    // Tested before `stopped`, so a run with both flags set reads as timed out and `end.stopped`
    // stays false.
    end.message = time_out_message(outcome.time_limit);
  } else if (outcome.stopped) {
    end.stopped = true;
    end.message = "The run was stopped.";
  } else if (outcome.exit.code == 0 && !output.reported_failure()) {
    end.succeeded = true;
  } else {
    // The tool's own words say why; the exit status alone says nothing a user can act on.
    std::string said = output.failure_words();
    std::string status = outcome.exit.code == 0 ? "The agent reported an error." : exit_message(outcome.exit);
    // With the words "quota exceeded" and status 1 this reads "quota exceeded\n(The agent exited
    // with status 1.)".
    end.message = said.empty() ? status : said + "\n(" + status + ")";
  }
  if (end.succeeded) end.result = output.final_result();
  end.warnings = output.take_warnings();
  return end;
}

}  // namespace kestrune::sidecar
