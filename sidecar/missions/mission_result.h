// What a mission's run is asked and what its output becomes: the prompt built from the request,
// and the stored result (body, summary, key findings, cost) read from the agent's output.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sidecar {

inline constexpr std::size_t longest_follow_up_context = 8000;
// The stored result body is cut here; the whole output stays in the run's transcript.
inline constexpr std::size_t longest_result_content = 100'000;

struct MissionPrompt {
  std::string mode;  // "standard", "research", "audit" or "plan"
  std::string intent;
  std::vector<std::string> attachments;  // paths relative to the folder the agent works in
  bool sandbox_write = false;
  std::optional<std::string> follow_up_context;
};

std::string mission_prompt(const MissionPrompt& request);

struct MissionOutcome {
  std::string content;
  std::string summary;
  std::vector<std::string> key_findings;
};

// The branch a write mission's change is committed on.
std::string mission_branch(std::string_view mission_id);
// Appended to a write mission's result: the change is on its branch, not yet in the project folder.
std::string mission_branch_note(std::string_view branch);

// The agent's answer: its output without the progress lines, cut to `longest_result_content`
// at a character boundary.
MissionOutcome mission_outcome(std::string_view output);

// Dollars for the adapter's tokens at its rates (an adapter without its own rates is priced as
// claude), as {input_cost, output_cost, total_cost, formatted}; with the tool's own figure for the
// total, that one, split between input and output as the rates would.
nlohmann::json mission_cost_estimate(std::string_view adapter, std::int64_t tokens_in,
                                     std::int64_t tokens_out,
                                     std::optional<double> reported_total = std::nullopt);

}  // namespace kestrune::sidecar
