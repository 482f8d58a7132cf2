/*
 * Keeps a run's token totals, stores them over the given connection and queues an event with the
 * new counts. Each update chooses its source afresh: usage reported by the tool comes first, then
 * estimates from character counts. A tool expected to report stays at zero until it does, or until
 * a final update after an answer.
 */
#include "sidecar/runs/token_account.h"

#include "sidecar/events/live_events.h"
#include "sidecar/store/agent_run_repository.h"

namespace kestrune::sidecar {

namespace {

// About four characters a token: the estimate when the adapter reports no counts.
std::int64_t estimated_tokens(std::size_t characters) {
  // Rounds up: 0 characters give 0 tokens, 1 gives 1 and 5 give 2.
  return static_cast<std::int64_t>((characters + 3) / 4);
}

}  // namespace

TokenAccount::TokenAccount(std::string run_id, bool tool_reports, std::size_t prompt_characters,
                           std::chrono::milliseconds update_interval)
    : run_id_(std::move(run_id)),
      tool_reports_(tool_reports),
      prompt_characters_(prompt_characters),
      update_interval_(update_interval),
      totals_{{tool_reports ? 0 : estimated_tokens(prompt_characters)}} {}

Result<void> TokenAccount::update(Connection& connection, LiveEvents& events, LiveOutputBatch& live_output,
                                  bool final, bool answered) {
  // A report replaces the totals and is not added to an earlier estimate.
  if (reported_) {
    totals_ = {{reported_->input_tokens, reported_->output_tokens, reported_->cache_read_tokens,
                reported_->cache_write_tokens, reported_->cost_usd},
               true};
  } else if (!tool_reports_) {
    totals_.tokens_out = estimated_tokens(output_characters_);
  } else if (final && answered) {
    // A tool that answered without a usage report: the estimate is all there is.
    totals_ = {{estimated_tokens(prompt_characters_), estimated_tokens(output_characters_)}};
  }
  auto now = Clock::now();
  // The totals above are already fresh, so totals() is current even when storing is put off.
  if (!final && last_update_ && now - *last_update_ < update_interval_) return {};
  last_update_ = now;
  // If this fails, the held output stays in its batch and no event is queued.
  if (auto kept = store_run_tokens(connection, run_id_, totals_); !kept) return kept;
  live_output.move_into(events);
  events.push_back(live_events::agent_token_update(run_id_, totals_.tokens_in, totals_.tokens_out));
  return {};
}

}  // namespace kestrune::sidecar
