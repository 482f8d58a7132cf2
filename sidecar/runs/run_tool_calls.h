// A run's tool calls as its output reports them: stored up to the run's cap, later ones only
// counted, and every one weighed by the rules of the run's project, which may stop the run.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "common/result.h"
#include "sidecar/agents/tool_calls.h"
#include "sidecar/security/consequences.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

class RunToolCalls {
 public:
  // `weighed`: the run as its project's rules see it; none for work outside a goal.
  RunToolCalls(ToolCallSource source, std::size_t most_kept, std::optional<WeighedRun> weighed)
      : source_(std::move(source)), most_kept_(most_kept), weighed_(std::move(weighed)) {}

  // Records the report's calls and results; past the cap one note in the transcript says so.
  // Answers why a rule stops the run, when one does.
  Result<std::optional<std::string>> record(Connection& connection, ToolReport report, const std::string& ts);
  // The note at the run's end on the calls that were counted but not kept; none when all were kept.
  std::optional<std::string> unkept_note() const;

 private:
  ToolCallSource source_;
  std::size_t most_kept_;
  std::optional<WeighedRun> weighed_;
  std::size_t kept_ = 0;
  std::size_t unkept_ = 0;
};

}  // namespace kestrune::sidecar
