// Agent runs: one per time an agent took a task, kept in step with the task's status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

struct AgentRun {
  std::string id;
  std::string task_id;
  std::string task_title;
  std::string adapter;
  std::string pipeline_role;
  std::string status;
  std::int64_t tokens_in = 0;  // the task's counters
  std::int64_t tokens_out = 0;
  std::string started_at;
};

struct AgentRunFilter {
  std::optional<std::string> task_id;
  std::int64_t limit = 100;
};

class AgentRunRepository {
 public:
  explicit AgentRunRepository(Database& database) : database_(database) {}

  // Newest first.
  Result<std::vector<AgentRun>> list(const AgentRunFilter& filter);

 private:
  Database& database_;
};

// The run of an agent that has just taken the task `task_id`; returns its id. For use inside
// the transaction that changes the task.
Result<std::string> start_agent_run(Connection& connection, std::string_view task_id,
                                    std::string_view adapter, std::string_view pipeline_role);
// Ends the task's running run with `status`; returns its id, null when none was running.
Result<std::optional<std::string>> finish_agent_run(Connection& connection, std::string_view task_id,
                                                    std::string_view status);

}  // namespace kestrune::sidecar
