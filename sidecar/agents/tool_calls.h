// The tool uses a run's output reports, read line by line: the JSON tool-use events of agents that
// print them (and the results that settle them), and the line the demo agent prints for its edit.
// Each call is classified by where it acted (inside the run's folder or not) and, for shell
// commands, by a small table of destructive patterns.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"
#include "sidecar/store/tool_call_repository.h"

namespace kestrune::sidecar {

struct ReportedToolCall {
  std::string tool_name;
  std::optional<std::string> target_path;  // as the agent gave it: relative to its folder or absolute
  std::optional<std::string> command;      // the shell command, for calls that run one
  std::optional<std::string> args_summary;
  std::optional<std::string> call_key;  // the agent's own id of the call, which its result names
  std::string status;                   // "success", "error", or "called" until a result says
};

struct ReportedToolResult {
  std::string call_key;
  bool error = false;
};

struct ToolReport {
  std::vector<ReportedToolCall> calls;
  std::vector<ReportedToolResult> results;
};

// The tool uses and results of one line of output that is a JSON event; empty for any other line.
ToolReport json_tool_report(std::string_view line);

// A call of the tool `name` with its arguments `input` as the agent gave them: the target path and
// the shell command read from the usual argument names, the rest summarised.
ReportedToolCall reported_tool_call(std::string name, std::optional<std::string> call_key,
                                    const nlohmann::ordered_json& input);

// The demo agent's report of its edit ("Wrote <path>.", also as a numbered step), as a call.
std::optional<ReportedToolCall> demo_edit_report(std::string_view line);

// The name of the first destructive pattern the shell command matches ("force_push", "hard_reset",
// "recursive_delete", "drop_table"), or none.
std::optional<std::string> destructive_match(std::string_view command);

// "in_scope" when `target` lies inside `folder` (after `..` and symbolic links), "out_of_scope"
// when it lies outside, "unchecked" for a call without a target.
std::string scope_status(const std::optional<std::string>& target, const std::filesystem::path& folder);

// The run whose output is read.
struct ToolCallSource {
  std::string run_id;
  std::string adapter;
  std::filesystem::path folder;  // where the run works: its scope
  bool demo_agent = false;       // its program is the demo agent, whose edit report is read too
};

// A call as stored, with the shell command it ran (which the record keeps only shortened).
struct RecordedToolCall {
  ToolCallRecord record;
  std::optional<std::string> command;
};

// Stores the calls one line of the run's standard output reports, the first `room` of them, and
// settles those whose results it reports, inside the transaction that stores the line. Answers
// every call the line reports, stored first: the calls past `room` are weighed all the same.
Result<std::vector<RecordedToolCall>> record_tool_calls(Connection& connection, const ToolCallSource& source,
                                                        std::string_view line, std::size_t room);
// The same for calls and results an agent's output decoder read.
Result<std::vector<RecordedToolCall>> record_tool_report(Connection& connection, const ToolCallSource& source,
                                                         ToolReport report, std::size_t room);

}  // namespace kestrune::sidecar
