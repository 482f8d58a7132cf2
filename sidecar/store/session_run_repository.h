// The system's own agent runs as sessions: every task run and mission run, searched and sorted,
// with its transcript; and the sessions of agent CLIs that were taken in as tasks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

struct SessionRun {
  std::string id;
  std::string adapter;
  std::string status;
  std::string started_at;
  std::optional<std::string> ended_at;
  std::optional<std::string> task_id;
  std::optional<std::string> task_title;  // a mission's intent for a mission run
  std::optional<std::string> goal_title;
  std::int64_t message_count = 0;
  std::int64_t tokens_in = 0;
  std::int64_t tokens_out = 0;
  std::string pipeline_role;
  std::optional<std::string> error_message;
};

enum class SessionRunSort { date, tokens, adapter, duration };

struct SessionRunQuery {
  std::optional<std::string> adapter;  // "cloud" stands for every cloud model
  std::optional<std::string> text;     // any case, in titles, adapter or transcript
  SessionRunSort sort = SessionRunSort::date;
  bool ascending = false;
  std::int64_t limit = 100;
};

// An agent CLI's session that became a task.
struct ImportedSession {
  std::string task_id;
  std::int64_t message_count = 0;
};

class SessionRunRepository {
 public:
  explicit SessionRunRepository(Database& database) : database_(database) {}

  Result<Page<SessionRun>> list(const SessionRunQuery& query);
  Result<std::optional<SessionRun>> find(std::string_view id);

 private:
  Database& database_;
};

Result<std::optional<ImportedSession>> find_imported_session(Connection& connection, std::string_view adapter,
                                                             std::string_view session_id);
// The session that `task_id` took over, as {adapter, session id}.
Result<std::optional<std::pair<std::string, std::string>>> session_of_task(Connection& connection,
                                                                           std::string_view task_id);
Result<void> store_imported_session(Connection& connection, std::string_view adapter,
                                    std::string_view session_id, const ImportedSession& imported);

}  // namespace kestrune::sidecar
