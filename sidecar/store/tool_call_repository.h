// The tool calls agents reported in their runs' output, each with where it acted and whether it
// matched a destructive pattern, and the figures the observatory's activity tab shows of them.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct ToolCallRecord {
  std::string id;
  std::string run_id;
  std::optional<std::string> adapter;
  std::string tool_name;
  std::optional<std::string> target_path;
  std::optional<std::string> args_summary;
  std::string scope_status;  // "in_scope", "out_of_scope" or "unchecked"
  std::optional<std::string> destructive_match;
  std::string status;  // "success", "error" or "called"
  std::optional<std::string> call_key;
  std::string created_at;
};

struct ToolCallTotals {
  std::int64_t tool_calls = 0;
  std::int64_t errors = 0;
  std::int64_t out_of_scope = 0;
  std::int64_t destructive = 0;
};

// Stores a call, stamped now with a new id, inside the transaction that stores the output line
// that reported it.
Result<void> insert_tool_call(Connection& connection, const ToolCallRecord& call);
// The result the agent reported for its call `call_key` in the run: "success" or "error".
Result<void> settle_tool_call(Connection& connection, std::string_view run_id, std::string_view call_key,
                              std::string_view status);

class ToolCallRepository {
 public:
  explicit ToolCallRepository(Database& database) : database_(database) {}

  Result<ToolCallTotals> totals();
  // Calls per adapter, by adapter id; calls without an adapter are left out.
  Result<std::map<std::string, std::int64_t>> by_adapter();
  // Newest first.
  Result<std::vector<ToolCallRecord>> recent(std::int64_t limit);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
