// Missions: one-off requests an agent carries out, with their results once they finish.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/store/database.h"
#include "sidecar/store/project_repository.h"

namespace kestrune::sidecar {

struct Mission {
  std::string id;
  std::string intent;
  std::optional<std::string> intent_class;
  std::string assigned_adapter;
  std::optional<std::string> assigned_model;
  std::string mode;
  std::string status;  // "running", "complete", "failed" or "stopped"
  bool auto_model = true;
  std::string optimization_strategy;
  std::int64_t token_budget = 0;
  std::string attachments_json;  // JSON text: an array of file paths
  std::optional<std::string> result_summary;
  std::optional<std::string> result_content;
  std::optional<std::string> result_type;
  std::string key_findings;  // JSON text: an array of texts
  std::int64_t tokens_in = 0;
  std::int64_t tokens_out = 0;
  std::int64_t duration_ms = 0;
  std::optional<std::string> pattern_group;
  std::optional<std::string> promoted_to_goal_id;
  std::optional<std::string> mission_file_exported_at;
  std::optional<std::string> mission_file_path;
  bool sandbox_write = false;
  bool context_inherited = false;
  std::optional<std::string> project_id;
  std::optional<std::string> cost_estimate_json;
  std::string created_at;
  std::optional<std::string> completed_at;
  std::optional<std::string> error;  // why a failed mission failed
};

// How a mission's run ended, as stored on the mission.
struct MissionEnd {
  std::string status;  // "complete", "failed" or "stopped"
  std::optional<std::string> error;
  std::optional<std::string> result_content;
  std::optional<std::string> result_summary;
  std::string key_findings = "[]";  // JSON text
  std::int64_t tokens_in = 0;
  std::int64_t tokens_out = 0;
  std::optional<std::string> cost_estimate_json;
};

struct MissionImage {
  std::string media_type;
  std::string bytes;
};

struct NewMission {
  std::string intent;
  std::string assigned_adapter;
  std::optional<std::string> assigned_model;
  std::string mode;
  bool auto_model = true;
  std::string optimization_strategy;
  std::int64_t token_budget = 0;
  std::string attachments_json = "[]";
  bool sandbox_write = false;
  bool context_inherited = false;
  std::optional<std::string> project_id;
  std::vector<MissionImage> images;
};

struct MissionFilter {
  std::optional<std::string> status;
  std::int64_t limit = 50;
};

// Inside the transaction that stores the end of the mission's run: a running mission takes its
// end, with its completion time and duration. False when it was no longer running.
Result<bool> store_mission_end(Connection& connection, std::string_view id, const MissionEnd& end);
// Inside the transaction that stores the mission's run: the agent that runs it, where that is
// another than the one it was given (the demo agent in a CLI's place).
Result<void> set_mission_adapter(Connection& connection, std::string_view id, std::string_view adapter);
// At start-up: the missions an earlier process left running become failed with `message`;
// answers their ids.
Result<std::vector<std::string>> fail_running_missions(Connection& connection, std::string_view message);

class MissionRepository {
 public:
  explicit MissionRepository(Database& database) : database_(database) {}

  // A new mission is running from the moment it is stored; it, its images and `with_mission` are
  // stored together.
  Result<Mission> create(const NewMission& mission, const WithNewRecord<Mission>& with_mission = {});
  // Newest first.
  Result<Page<Mission>> list(const MissionFilter& filter);
  Result<std::optional<Mission>> find(std::string_view id);
  // The mission's images, in the order they were sent.
  Result<std::vector<MissionImage>> images(std::string_view id);
  // Ends a running mission with `status`, stamping its completion time and duration. Null when
  // there is no such mission; a mission that had already ended is returned unchanged.
  Result<std::optional<Mission>> finish(std::string_view id, std::string_view status);
  // Notes the file the mission was saved as and when; null when there is no such mission.
  Result<std::optional<Mission>> record_export(std::string_view id, std::string_view path,
                                               std::string_view at);
  // Records the goal the mission became, only while it has none; null when there is no such mission.
  Result<std::optional<Mission>> record_promotion(std::string_view id, std::string_view goal_id);

 private:
  Database& database_;
};

}  // namespace kestrune::sidecar
