#include "sidecar/runs/run_output.h"

#include <algorithm>

#include "sidecar/events/live_events.h"
#include "sidecar/runs/progress_lines.h"
#include "sidecar/store/record_ids.h"
#include "sidecar/store/transcript_repository.h"

namespace kestrune::sidecar {

namespace {

// A tool that repeats itself without end does not grow the run's warnings past a screenful.
constexpr std::size_t most_warnings = 20;

// Keeps the last three lines that say something, each cut to a readable length.
void remember(std::vector<std::string>& kept, std::string_view line) {
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r' || line.back() == ' '))
    line.remove_suffix(1);
  if (line.find_first_not_of(" \t") == std::string_view::npos) return;
  if (kept.size() == 3) kept.erase(kept.begin());
  kept.emplace_back(line.substr(0, 500));
}

std::optional<nlohmann::json> progress_event(std::string_view run_id, std::string_view line) {
  ProgressLine progress = progress_line(line);
  if (progress.kind == ProgressKind::reasoning) return live_events::agent_reasoning(run_id, progress.text);
  if (progress.kind == ProgressKind::step) return live_events::agent_step(run_id, progress.text);
  return std::nullopt;
}

std::optional<WeighedRun> weighed_run(std::string_view run_id, const RunRequest& request,
                                      const std::optional<ProjectOfRun>& project) {
  if (!project) return std::nullopt;
  return WeighedRun{std::string(run_id), request.adapter, request.owner.task_id, *project};
}

}  // namespace

// One batch of output, stored in one transaction.
struct RunOutput::Batch {
  Connection& connection;
  LiveEvents& events;
  Clock::time_point now;
  std::string ts;
  std::string answer;  // the agent's answer text in this batch
};

RunOutput::RunOutput(std::string run_id, const RunRequest& request, const AgentProgram& program,
                     const std::string& folder, const std::optional<ProjectOfRun>& project,
                     const RunnerSettings& settings, std::function<void(std::string reason)> stop_by_rule)
    : run_id_(std::move(run_id)),
      request_(request),
      tool_reports_(reports_result(program.output_form)),
      decoder_(make_output_decoder(program.output_form, program.demo_agent)),
      transcript_(run_id_, settings.transcript_lines, settings.transcript_bytes),
      tokens_(run_id_, tool_reports_, request.prompt.size(), settings.token_update_interval),
      tool_calls_({run_id_, request.adapter, folder, program.demo_agent}, settings.tool_calls,
                  weighed_run(run_id_, request, project)),
      live_output_(run_id_),
      stop_by_rule_(std::move(stop_by_rule)) {}

Result<void> RunOutput::store(Connection& connection, LiveEvents& events,
                              const std::vector<OutputLine>& lines, const std::vector<std::string>& notes,
                              bool at_end, Clock::time_point now) {
  Batch batch{connection, events, now, now_iso8601(), {}};
  for (const std::string& note : notes) {
    if (auto kept = append_transcript_message(connection, run_id_, "system", note, batch.ts); !kept)
      return kept;
  }
  for (const OutputLine& line : lines) {
    auto taken =
        line.output ? take(batch, decoder_->decode_line(line.text)) : take_error_line(batch, line.text);
    if (!taken) return taken;
  }
  if (at_end) {
    if (auto taken = take(batch, decoder_->finish()); !taken) return taken;
    if (auto kept = keep_text_lines(batch, true); !kept) return kept;
    if (auto note = tool_calls_.unkept_note()) {
      if (auto noted = append_transcript_message(connection, run_id_, "system", *note, batch.ts); !noted)
        return noted;
    }
  }
  if (at_end || live_output_.due(now)) live_output_.move_into(events);
  if (!batch.answer.empty() && request_.store_output) {
    if (auto kept = request_.store_output(connection, batch.answer); !kept) return kept;
  }
  if (batch.answer.empty() && !at_end && !tokens_.reported()) return {};
  return tokens_.update(connection, events, live_output_, at_end, final_result_.has_value());
}

Result<void> RunOutput::take(Batch& batch, std::vector<AgentEvent> decoded) {
  ToolReport report;
  for (AgentEvent& event : decoded) {
    switch (event.kind) {
      case AgentEvent::Kind::text:
        if (auto taken = take_text(batch, event.text); !taken) return taken;
        break;
      case AgentEvent::Kind::tool_call: {
        // Plain-text agents report their calls in lines the transcript already holds.
        if (tool_reports_) {
          std::string line = "Tool call: " + event.call.tool_name +
                             (event.call.args_summary ? " (" + *event.call.args_summary + ")" : "");
          if (auto kept = keep_text_lines(batch, true); !kept) return kept;
          if (auto kept =
                  transcript_.keep(batch.connection, "agent", without_escape_sequences(line), batch.ts);
              !kept)
            return kept;
        }
        report.calls.push_back(std::move(event.call));
        break;
      }
      case AgentEvent::Kind::tool_result:
        report.results.push_back(std::move(event.result));
        break;
      case AgentEvent::Kind::usage:
        tokens_.report(used_by_run(event.usage, request_.session_usage));
        break;
      case AgentEvent::Kind::result:
        final_result_ = without_escape_sequences(event.text);
        break;
      case AgentEvent::Kind::error: {
        std::string text = without_escape_sequences(event.text);
        if (text.empty()) break;
        reported_error_ = text;
        warn(text);
        if (auto kept = transcript_.keep(batch.connection, "system", text, batch.ts); !kept) return kept;
        break;
      }
    }
  }
  if (report.calls.empty() && report.results.empty()) return {};
  auto stop_reason = tool_calls_.record(batch.connection, std::move(report), batch.ts);
  if (!stop_reason) return failure(stop_reason.error());
  if (*stop_reason) stop_by_rule_(std::move(**stop_reason));
  return {};
}

Result<void> RunOutput::take_text(Batch& batch, std::string_view decoded) {
  std::string text = without_escape_sequences(decoded);
  if (text.empty()) return {};
  tokens_.add_output(text.size());
  live_output_.add(text, batch.now);
  if (live_output_.due(batch.now)) live_output_.move_into(batch.events);
  batch.answer += text;
  partial_text_ += text;
  return keep_text_lines(batch, false);
}

Result<void> RunOutput::take_error_line(Batch& batch, std::string_view line) {
  std::string text = without_escape_sequences(line);
  if (auto warning = decoder_->warning_of(text)) warn(std::move(*warning));
  remember(last_error_lines_, text);
  return transcript_.keep(batch.connection, "system", text, batch.ts);
}

Result<void> RunOutput::keep_text_lines(Batch& batch, bool all) {
  std::size_t from = 0;
  for (std::size_t end; (end = partial_text_.find('\n', from)) != std::string::npos; from = end + 1) {
    std::string_view line = std::string_view(partial_text_).substr(from, end + 1 - from);
    remember(last_text_lines_, line);
    if (auto progress = progress_event(run_id_, line)) {
      live_output_.move_into(batch.events);
      batch.events.push_back(std::move(*progress));
    }
    if (auto kept = transcript_.keep(batch.connection, "agent", line, batch.ts); !kept) return kept;
  }
  partial_text_.erase(0, from);
  if ((all || partial_text_.size() >= longest_line) && !partial_text_.empty()) {
    remember(last_text_lines_, partial_text_);
    if (auto kept = transcript_.keep(batch.connection, "agent", partial_text_, batch.ts); !kept) return kept;
    partial_text_.clear();
  }
  return {};
}

void RunOutput::warn(std::string text) {
  if (warnings_.size() < most_warnings && std::ranges::find(warnings_, text) == warnings_.end())
    warnings_.push_back(std::move(text));
}

std::string RunOutput::failure_words() const {
  if (reported_error_) return *reported_error_;
  const std::vector<std::string>& last_lines =
      !last_error_lines_.empty() ? last_error_lines_ : last_text_lines_;
  std::string said;
  for (const std::string& line : last_lines) said += (said.empty() ? "" : "\n") + line;
  return said;
}

}  // namespace kestrune::sidecar
