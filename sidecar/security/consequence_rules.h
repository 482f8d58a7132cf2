// A project's own consequence rules: the file ".kestrune/consequences.json" in the project's folder,
// read and written whole, and the checks a list must pass before it is stored.
#pragma once

#include <expected>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace kestrune::sidecar {

inline constexpr std::size_t most_project_rules = 200;
inline constexpr std::size_t longest_rule_name = 80;

// One rule as the consequence engine weighs it.
struct ConsequenceRule {
  std::string id;
  std::string name;
  std::string category;      // an anomaly category
  std::string severity_min;  // "low" … "critical"
  std::string action;        // "flag", "escalate_hitl", "block_merge", "reduce_trust" or "kill_task"
  // What a pattern_violation rule looks for in a call's path or command: its trigger's `pattern`
  // when it has one, else its name.
  std::string pattern;
  bool enabled = true;
};

// The list, each rule checked; else the first problem, as a sentence. The fields only answers
// carry (`pattern`, `severity`, `action`) are dropped, everything else the rules hold is kept.
std::expected<nlohmann::json, std::string> checked_rules(const nlohmann::json& rules);

// Why the file could not be used.
struct RulesFileProblem {
  bool invalid =
      false;  // the file is there but unreadable or not a valid list (else: refused or a store failure)
  std::string message;
};

// The stored list; an empty one when the file is missing. A ".kestrune" folder or a file that is
// a symbolic link is refused.
std::expected<nlohmann::json, RulesFileProblem> read_project_rules(
    const std::filesystem::path& project_folder);
// Replaces the file through a temporary file in the same folder, so a reader never sees half a list.
std::expected<void, RulesFileProblem> write_project_rules(const std::filesystem::path& project_folder,
                                                          const nlohmann::json& rules);

// The rule with the fields the trust panel reads added: `pattern` (its name), `severity`,
// `action` and `enabled`.
nlohmann::json rule_answer(const nlohmann::json& rule);
// The enabled rules of a checked list.
std::vector<ConsequenceRule> enabled_rules(const nlohmann::json& rules);

// The rank of a severity, "low" lowest; -1 for any other text.
int severity_rank(std::string_view severity);

}  // namespace kestrune::sidecar
