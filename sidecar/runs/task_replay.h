// A task's replay file: the decisions of its latest run in time order, kept as one JSON file per
// task in the data folder for later review. The runner writes it when a task's run ends.
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/transcript_repository.h"

namespace kestrune::sidecar {

inline constexpr std::size_t most_listed_replays = 500;

// What one run of a task leaves for its replay.
struct TaskRunRecord {
  std::string task_id;
  std::string task_title;
  std::string goal_title;  // empty for a task without a goal
  std::string stage;
  std::string agent;
  RunTokens tokens;
  std::string started_at;
  std::string ended_at;
  bool succeeded = false;
  std::string end_message;
  std::vector<ChangedFile> files;
  std::optional<std::string> verify_json;  // the verification report kept with the task
  std::vector<TranscriptMessage> output;   // the run's transcript, oldest first
};

// The replay (camelCase keys): task, pipeline and decisions — the run's start, the decisions the
// agent printed as JSON lines, one change per file, the verification and the run's end.
nlohmann::json task_replay(const TaskRunRecord& record);

std::filesystem::path replay_folder(const std::filesystem::path& data_folder);
// Gathers what the run left and writes its task's replay, replacing the one of an earlier run.
Result<void> write_task_replay(Database& database, const std::filesystem::path& data_folder,
                               std::string_view run_id, const RunEnd& end, const RunTokens& tokens,
                               const std::vector<ChangedFile>& files);
// The ids of the kept replays, newest first, at most `most_listed_replays`.
std::vector<std::string> replay_ids(const std::filesystem::path& data_folder);
// The replay of the task `id` (a plain id) as stored, null when there is none.
Result<std::optional<std::string>> read_replay(const std::filesystem::path& data_folder, std::string_view id);

}  // namespace kestrune::sidecar
