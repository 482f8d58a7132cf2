// A run's token totals as its output goes on: the tool's own counts once it reports them, else
// estimated from the text; stored on the run and announced at most once an interval.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>

#include "common/result.h"
#include "sidecar/agents/agent_output.h"
#include "sidecar/runs/live_output_batch.h"
#include "sidecar/runs/ordered_changes.h"
#include "sidecar/runs/run_request.h"

namespace kestrune::sidecar {

class TokenAccount {
 public:
  using Clock = std::chrono::steady_clock;

  // `tool_reports`: the tool reports its usage, so it counts nothing until it does.
  TokenAccount(std::string run_id, bool tool_reports, std::size_t prompt_characters,
               std::chrono::milliseconds update_interval);

  void add_output(std::size_t characters) { output_characters_ += characters; }
  void report(const AgentUsage& usage) { reported_ = usage; }
  bool reported() const { return reported_.has_value(); }

  // Stores the totals on the run and announces them after what `live_output` holds, at most once
  // an interval unless `final`. `answered`: the tool gave its final result.
  Result<void> update(Connection& connection, LiveEvents& events, LiveOutputBatch& live_output, bool final,
                      bool answered);
  const RunTokens& totals() const { return totals_; }

 private:
  std::string run_id_;
  bool tool_reports_;
  std::size_t prompt_characters_;
  std::chrono::milliseconds update_interval_;
  RunTokens totals_;
  std::size_t output_characters_ = 0;
  std::optional<AgentUsage> reported_;
  std::optional<Clock::time_point> last_update_;
};

}  // namespace kestrune::sidecar
