// The live events that record changes send to /ws clients, in the shapes the front end reads.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "sidecar/store/goal_repository.h"
#include "sidecar/store/spec_repository.h"
#include "sidecar/store/task_repository.h"

namespace kestrune::sidecar::live_events {

nlohmann::json task_status_changed(const Task& task);
// A task that now waits for a person's review.
nlohmann::json review_requested(const Task& task);
nlohmann::json goal_stage_changed(const Goal& goal);
nlohmann::json goal_complete(const Goal& goal);
// `run_id` names an agent run of a task, or a mission.
nlohmann::json agent_started(std::string_view run_id, std::string_view adapter,
                             const std::optional<std::string>& task_id);
// A mission's run names its mission, so that pages read a mission record only for missions.
nlohmann::json agent_complete(std::string_view run_id,
                              const std::optional<std::string>& mission_id = std::nullopt);
// A piece of an agent's output as it came: the lines of a moment together, line feeds kept.
nlohmann::json agent_stdout(std::string_view run_id, std::string_view data);
// The run's token totals so far.
nlohmann::json agent_token_update(std::string_view run_id, std::int64_t tokens_in, std::int64_t tokens_out);
// What the agent says it is thinking about, or the step it has reached.
nlohmann::json agent_reasoning(std::string_view run_id, std::string_view data);
nlohmann::json agent_step(std::string_view run_id, std::string_view data);
nlohmann::json spec_status_changed(const Spec& spec);
nlohmann::json agent_error(std::string_view run_id, std::string_view message);

}  // namespace kestrune::sidecar::live_events
