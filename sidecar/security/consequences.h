// What the stand-in does about agent activity: each recorded tool call is weighed against the
// built-in rules and the project's enabled rules; a rule that matches records an anomaly and a log
// entry and then acts (flag, require a person's review, block the merge, reduce the agent's trust,
// stop the run). Trust is kept per agent and project and moves with the person's decisions; an
// agent whose trust falls below the floor is quarantined in that project.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/agents/tool_calls.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

inline constexpr std::int64_t first_trust = 500;  // thousandths
inline constexpr std::int64_t quarantine_below = 300;
inline constexpr std::int64_t trust_per_approval = 20;
inline constexpr std::int64_t trust_per_rejection = -50;
inline constexpr std::int64_t trust_per_reduction = -100;
// A change of more lines than this (added and removed together) exceeds the blast radius.
inline constexpr std::int64_t largest_change = 1000;

struct ProjectOfRun {
  std::string id;
  std::filesystem::path folder;
  bool remote = false;  // on a remote host: only the built-in rules apply there
};

// The project a goal belongs to; none for a goal that has gone or work without a goal.
Result<std::optional<ProjectOfRun>> project_of_goal(Connection& connection, std::string_view goal_id);

// The run whose activity is weighed.
struct WeighedRun {
  std::string run_id;
  std::string adapter;
  std::optional<std::string> task_id;
  ProjectOfRun project;
};

// Why the run must be stopped, when a matching rule says so.
struct RunConsequence {
  std::optional<std::string> stop_reason;
};

// Inside the transaction that stored the calls.
Result<RunConsequence> weigh_tool_calls(Connection& connection, const WeighedRun& run,
                                        const std::vector<RecordedToolCall>& calls);
// The run's change once it is complete; a change past `largest_change` lines is weighed as
// exceeding the blast radius.
Result<void> weigh_change_size(Connection& connection, const WeighedRun& run, std::int64_t lines_changed);

// Before an agent runs in a project: its trust record is made at the first run; a quarantined
// agent is refused with a sentence that names the quarantine.
Result<std::optional<std::string>> quarantine_refusal(Connection& connection, std::string_view adapter,
                                                      std::string_view project_id);

// A run stopped by a rule, with the signal that ended it and whether it ended.
Result<void> record_kill(Connection& connection, const WeighedRun& run, std::string_view reason,
                         std::string_view method, bool ended);

// The person's first decision on a task moves its agent's trust in the task's project.
Result<void> trust_after_decision(Connection& connection, std::string_view adapter, std::string_view goal_id,
                                  std::string_view decision);

// The report as kept with the task: while a rule blocks the task's merge, it blocks, naming the rule.
Result<std::string> report_with_rule_block(Connection& connection, std::string_view task_id,
                                           std::string report);
// The rule that blocks the task's merge, by name; none while nothing blocks it.
Result<std::optional<std::string>> blocking_rule(Connection& connection, std::string_view task_id);

}  // namespace kestrune::sidecar
