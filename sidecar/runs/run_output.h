// What a run's agent prints, read and stored: standard output through the agent's decoder (text,
// tool calls and their results, usage, the final result, errors), standard error as the tool's own
// words. Each batch is stored first, in its transaction, and only then sent on /ws.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/agents/agent_output.h"
#include "sidecar/runs/agent_programs.h"
#include "sidecar/runs/capped_transcript.h"
#include "sidecar/runs/last_lines.h"
#include "sidecar/runs/live_output_batch.h"
#include "sidecar/runs/ordered_changes.h"
#include "sidecar/runs/output_line.h"
#include "sidecar/runs/run_request.h"
#include "sidecar/runs/run_tool_calls.h"
#include "sidecar/runs/token_account.h"
#include "sidecar/security/consequences.h"

namespace kestrune::sidecar {

class RunOutput {
 public:
  using Clock = std::chrono::steady_clock;

  // `request` outlives this. `stop_by_rule` is called, inside the batch's transaction, when a rule
  // of `project` stops the run for its tool calls.
  RunOutput(std::string run_id, const RunRequest& request, const AgentProgram& program,
            const std::string& folder, const std::optional<ProjectOfRun>& project,
            const RunnerSettings& settings, std::function<void(std::string reason)> stop_by_rule);

  // Stores `notes` and what `lines` say and adds their events; `at_end` also stores what the
  // decoder and the last unfinished line held back, and announces the final totals.
  Result<void> store(Connection& connection, LiveEvents& events, const std::vector<OutputLines>& lines,
                     const std::vector<std::string>& notes, bool at_end, Clock::time_point now);
  // Lines the transcript holds already (the run's opening notes).
  void count_stored(std::size_t lines) { transcript_.count_stored(lines); }
  // When the live output held back must go out; none while nothing is held.
  std::optional<Clock::time_point> live_output_due_at() const { return live_output_.due_at(); }
  bool live_output_due(Clock::time_point now) const { return live_output_.due(now); }

  const RunTokens& tokens() const { return tokens_.totals(); }
  const std::optional<std::string>& final_result() const { return final_result_; }
  // A tool that reports its result reported an error and no result.
  bool reported_failure() const { return tool_reports_ && reported_error_ && !final_result_; }
  // Why the run failed in the tool's own words: its error, else its last lines of standard error,
  // else of its text. Empty when it said nothing.
  std::string failure_words() const;
  // What the tool said went wrong while it went on, each once, in order.
  std::vector<std::string> take_warnings() { return std::move(warnings_); }

 private:
  struct Batch;
  Result<void> take(Batch& batch, std::vector<AgentEvent> decoded);
  Result<void> take_text(Batch& batch, std::string_view decoded);
  Result<void> take_error_line(Batch& batch, std::string_view line);
  // Stores the whole lines of the streamed text, what waited of it and then `text`; with `all`
  // also what is left of it.
  Result<void> keep_text_lines(Batch& batch, std::string_view text, bool all);
  void warn(std::string text);

  std::string run_id_;
  const RunRequest& request_;
  const bool tool_reports_;
  std::unique_ptr<OutputDecoder> decoder_;
  CappedTranscript transcript_;
  TokenAccount tokens_;
  RunToolCalls tool_calls_;
  LiveOutputBatch live_output_;
  std::function<void(std::string)> stop_by_rule_;
  // Streamed text waits here until its line is whole, so the transcript keeps lines, not pieces.
  std::string partial_text_;
  std::optional<std::string> final_result_;
  // What the end message quotes when the run fails: the tool's own error, else its last words.
  std::optional<std::string> reported_error_;
  LastLines last_error_lines_;
  LastLines last_text_lines_;
  std::vector<std::string> warnings_;
};

}  // namespace kestrune::sidecar
