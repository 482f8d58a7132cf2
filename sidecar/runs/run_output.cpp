/*
 * Sorts what an agent prints into transcript lines, live events, tool call records, token totals
 * and the words for the end message. `store` is the way in: it sends standard error lines to
 * `take_error_line`, plain text to `take_text`, and the rest through the decoder to `take`. Text
 * from either path ends in `keep_text_lines`, which holds back an unfinished line between batches.
 * That held text, the live output and the token totals carry over from one call to the next, so
 * batches must come in order, with `at_end` on the last.
 */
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

// An ordinary line gives nothing; it is then kept in the transcript without a progress event.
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
  // Set once text is left after cleaning; `store` looks at it before it calls `store_output` and
  // updates the tokens.
  bool said_text = false;
  std::string answer;  // the agent's answer text in this batch, when the request stores it
};

// `run_id` is moved into the first member, so the later initialisers read `run_id_`, which must
// stay declared ahead of them. `tool_reports_` likewise comes before `tokens_`, which is given its
// value.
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
                              const std::vector<OutputLines>& lines, const std::vector<std::string>& notes,
                              bool at_end, Clock::time_point now) {
  // One timestamp serves the whole batch, so its rows share the same time.
  Batch batch{connection, events, now, now_iso8601(), {}};
  for (const std::string& note : notes) {
    if (auto kept = append_transcript_message(connection, run_id_, "system", note, batch.ts); !kept)
      return kept;
  }
  for (const OutputLines& read : lines) {
    for (std::string_view rest = read.text; !rest.empty();) {
      // Takes one line with its newline. For "ab\ncd" the newline is at 2, giving 3 characters;
      // for the rest "cd" nothing is found, so min(npos, 1) + 1 = 2 takes it whole.
      std::string_view line = rest.substr(0, std::min(rest.find('\n'), rest.size() - 1) + 1);
      rest.remove_prefix(line.size());
      auto taken = !read.output                ? take_error_line(batch, line)
                   : decoder_->only_text(line) ? take_text(batch, line)
                                               : take(batch, decoder_->decode_line(line));
      if (!taken) return taken;
    }
  }
  if (at_end) {
    // The decoder is finished before the held text is flushed, since what it gives back may be
    // text that joins the waiting line.
    if (auto taken = take(batch, decoder_->finish()); !taken) return taken;
    if (auto kept = keep_text_lines(batch, {}, true); !kept) return kept;
    if (auto note = tool_calls_.unkept_note()) {
      if (auto noted = append_transcript_message(connection, run_id_, "system", *note, batch.ts); !noted)
        return noted;
    }
  }
  // Goes out at the end even when not yet due, as no later batch would carry it.
  if (at_end || live_output_.due(now)) live_output_.move_into(events);
  if (batch.said_text && request_.store_output) {
    if (auto kept = request_.store_output(connection, batch.answer); !kept) return kept;
  }
  if (!batch.said_text && !at_end && !tokens_.reported()) return {};
  return tokens_.update(connection, events, live_output_, at_end, final_result_.has_value());
}

Result<void> RunOutput::take(Batch& batch, std::vector<AgentEvent> decoded) {
  // Calls and results are collected across the decoded events and recorded together after the
  // loop, so the stop rule is asked once for them.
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
          // The unfinished text line is stored first; otherwise the transcript would show the call
          // ahead of words the agent said before it.
          if (auto kept = keep_text_lines(batch, {}, true); !kept) return kept;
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
        // A later result replaces an earlier one.
        final_result_ = without_escape_sequences(event.text);
        break;
      case AgentEvent::Kind::error: {
        std::string text = without_escape_sequences(event.text);
        if (text.empty()) break;
        // The latest error is what `failure_words` quotes, while `warn` also keeps the earlier
        // ones up to its limit.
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
  // The outer value tells whether recording worked, the inner one whether there is a reason to
  // stop. The calls have been recorded by the time the run is told to stop.
  if (*stop_reason) stop_by_rule_(std::move(**stop_reason));
  return {};
}

Result<void> RunOutput::take_text(Batch& batch, std::string_view decoded) {
  // Most text has nothing to take out, and is taken as it is.
  std::string cleaned;
  // `text` may point into `cleaned`, so `cleaned` has to live as long as the view does.
  const bool unclean = has_escape_sequences(decoded);
  if (unclean) cleaned = without_escape_sequences(decoded);
  std::string_view text = unclean ? std::string_view(cleaned) : decoded;
  // A piece made of nothing but escape sequences is treated as no text: it adds no tokens and
  // leaves `said_text` false.
  if (text.empty()) return {};
  tokens_.add_output(text.size());
  live_output_.add(text, batch.now);
  // Asked for each piece, so a long batch can send live output more than once.
  if (live_output_.due(batch.now)) live_output_.move_into(batch.events);
  batch.said_text = true;
  if (request_.store_output) batch.answer += text;
  return keep_text_lines(batch, text, false);
}

Result<void> RunOutput::take_error_line(Batch& batch, std::string_view line) {
  std::string cleaned;
  const bool unclean = has_escape_sequences(line);
  if (unclean) cleaned = without_escape_sequences(line);
  std::string_view text = unclean ? std::string_view(cleaned) : line;
  if (auto warning = decoder_->warning_of(text)) warn(std::move(*warning));
  // Remembered for the end message. These lines go to the transcript as "system" and are not added
  // to the live output or the token count.
  last_error_lines_.remember(text);
  return transcript_.keep(batch.connection, "system", text, batch.ts);
}

Result<void> RunOutput::keep_text_lines(Batch& batch, std::string_view text, bool all) {
  // Text that comes in whole lines is stored as it comes; only a piece waits for its line's end.
  const bool waited = !partial_text_.empty();
  // With "he" waiting and "llo\nwor" arriving, "hello\n" is stored and "wor" waits. The waiting
  // text is put in front first because a line may be spread over many pieces.
  if (waited) partial_text_ += text;
  std::string_view rest = waited ? std::string_view(partial_text_) : text;
  for (std::size_t end; (end = rest.find('\n')) != std::string_view::npos;) {
    std::string_view line = rest.substr(0, end + 1);
    rest.remove_prefix(line.size());
    last_text_lines_.remember(line);
    if (auto progress = progress_event(run_id_, line)) {
      // The live text held back goes out first, so listeners get the progress event after the
      // words that came before it.
      live_output_.move_into(batch.events);
      batch.events.push_back(std::move(*progress));
    }
    if (auto kept = transcript_.keep(batch.connection, "agent", line, batch.ts); !kept) return kept;
  }
  // A piece as long as `longest_line` is stored without its newline, which bounds what can wait
  // here.
  if ((all || rest.size() >= longest_line) && !rest.empty()) {
    last_text_lines_.remember(rest);
    if (auto kept = transcript_.keep(batch.connection, "agent", rest, batch.ts); !kept) return kept;
    rest = {};
  }
  // `rest` may be a view into `partial_text_`, so in that case the front is erased in place: of
  // "hello\nwor" 9 - 3 = 6 characters go. Otherwise `rest` views the caller's text and is copied,
  // since that text does not outlive the call.
  if (waited)
    partial_text_.erase(0, partial_text_.size() - rest.size());
  else
    partial_text_.assign(rest);
  return {};
}

void RunOutput::warn(std::string text) {
  // The limit is tested first, so the search never looks through more than `most_warnings`
  // entries.
  if (warnings_.size() < most_warnings && std::ranges::find(warnings_, text) == warnings_.end())
    warnings_.push_back(std::move(text));
}

std::string RunOutput::failure_words() const {
  if (reported_error_) return *reported_error_;
  return (!last_error_lines_.empty() ? last_error_lines_ : last_text_lines_).joined();
}

}  // namespace kestrune::sidecar
