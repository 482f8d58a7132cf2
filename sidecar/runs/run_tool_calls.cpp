/*
 * Stores one report of tool calls at a time under the run's cap and passes the recorded calls on
 * to the project's rules. Two running counts carry over between reports: they decide how much room
 * is left, whether the transcript note is still due, and what the closing note says.
 */
#include "sidecar/runs/run_tool_calls.h"

#include <algorithm>

#include "sidecar/runs/number_text.h"
#include "sidecar/store/transcript_repository.h"

namespace kestrune::sidecar {

Result<std::optional<std::string>> RunToolCalls::record(Connection& connection, ToolReport report,
                                                        const std::string& ts) {
  // Taking the smaller value first keeps this unsigned subtraction from wrapping. With a cap of
  // 5,000, 4,998 kept and 5 recorded, the room is 2, so 2 count as kept and 3 as unkept.
  const std::size_t room = most_kept_ - std::min(kept_, most_kept_);
  auto recorded = record_tool_report(connection, source_, std::move(report), room);
  if (!recorded) return failure(recorded.error());
  const std::size_t kept = std::min(room, recorded->size());
  // Only the first report to overflow finds the unkept count at zero, so the note is written once.
  // The counts change after it, so a failed note leaves them as they were.
  if (kept < recorded->size() && unkept_ == 0) {
    std::string note = "Tool calls stop being kept here: a run keeps at most " + with_thousands(most_kept_) +
                       ", and later ones are only counted.";
    if (auto noted = append_transcript_message(connection, source_.run_id, "system", note, ts); !noted)
      return failure(noted.error());
  }
  kept_ += kept;
  unkept_ += recorded->size() - kept;
  if (!weighed_ || recorded->empty()) return std::optional<std::string>();
  auto consequence = weigh_tool_calls(connection, *weighed_, *recorded);
  if (!consequence) return failure(consequence.error());
  return std::move(consequence->stop_reason);
}

std::optional<std::string> RunToolCalls::unkept_note() const {
  if (unkept_ == 0) return std::nullopt;
  return with_thousands(unkept_) + (unkept_ == 1 ? " more tool call was" : " more tool calls were") +
         " made and counted, but not kept.";
}

}  // namespace kestrune::sidecar
