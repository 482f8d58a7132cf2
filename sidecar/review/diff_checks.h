// What the stand-in checks in a run's change before a person reviews it: secrets among the added
// lines, files that grew a lot, the checklist drawn from the task's design document, and a risk per file.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/runs/agent_runner.h"

namespace kestrune::sidecar {

inline constexpr std::size_t most_checklist_items = 30;
// A file that grew by more than this many lines is reported as a complexity issue.
inline constexpr std::int64_t largest_growth = 400;

struct SecretFinding {
  std::string file;
  std::string severity;  // "critical", "high" or "medium"
  std::string pattern_name;
  std::string matched_text_redacted;  // never the whole secret
};

// The secrets among the lines the patch adds.
std::vector<SecretFinding> secret_findings(std::string_view patch);
// The verification report kept with the task (camelCase keys): securityCheck, perfCheck,
// bugCheck (skipped: the stand-in runs no tests), overall, autoBlock and autoBlockReason.
nlohmann::json verify_report(const RunDiff& diff);
// The list items of a design document's Markdown, at most `most_checklist_items`.
std::vector<std::string> checklist_from_spec(std::string_view content);
// {path, risk ("high", "medium" or "low"), reason} per changed file.
nlohmann::json risk_map(const std::vector<ChangedFile>& files);

}  // namespace kestrune::sidecar
