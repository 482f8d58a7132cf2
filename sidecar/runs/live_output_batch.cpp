/*
 * Gathers text until a deadline or size is reached; the caller supplies the time, asks whether it
 * is due and moves it out.
 */
#include "sidecar/runs/live_output_batch.h"

#include "sidecar/events/live_events.h"

namespace kestrune::sidecar {

void LiveOutputBatch::add(std::string_view text, Clock::time_point now) {
  if (text.empty()) return;
  // Only the first piece sets the time, so pieces at 0, 20 and 40 ms are due at 50.
  if (text_.empty()) first_held_ = now;
  text_ += text;
}

std::optional<LiveOutputBatch::Clock::time_point> LiveOutputBatch::due_at() const {
  if (text_.empty()) return std::nullopt;
  if (text_.size() >= most_bytes) return first_held_;
  return first_held_ + interval;
}

bool LiveOutputBatch::due(Clock::time_point now) const {
  auto at = due_at();
  return at && now >= *at;
}

void LiveOutputBatch::move_into(LiveEvents& events) {
  if (text_.empty()) return;
  events.push_back(live_events::agent_stdout(run_id_, text_));
  text_.clear();
}

}  // namespace kestrune::sidecar
