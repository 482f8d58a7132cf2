/*
 * Builds the JSON messages that tell clients about a changed record or a moment in an agent's run.
 * Each function is pure: it copies its arguments into a new object, keeps no state and sends
 * nothing, so the caller decides when the event goes out. The "type" string tells a reader which
 * other keys to expect. Renaming a type or key here changes what the front end receives.
 */
#include "sidecar/events/live_events.h"

#include "sidecar/text/text_values.h"

namespace kestrune::sidecar::live_events {

nlohmann::json task_status_changed(const Task& task) {
  // Each inner pair starts with a string, which is why nlohmann::json reads the outer braces as an
  // object and not as an array.
  return {{"type", "task:status_changed"},
          {"taskId", task.id},
          {"goalId", nullable(task.goal_id)},
          {"status", task.status}};
}

// The target is named by kind and id, so a reader must take targetId together with targetType,
// which is fixed to "task" here.
nlohmann::json review_requested(const Task& task) {
  return {
      {"type", "review:requested"}, {"targetType", "task"}, {"targetId", task.id}, {"tier", task.hitl_tier}};
}

nlohmann::json goal_stage_changed(const Goal& goal) {
  return {{"type", "goal:stage_changed"},
          {"goalId", goal.id},
          {"status", goal.status},
          {"stage", nullable(goal.current_stage)}};
}

nlohmann::json goal_complete(const Goal& goal) {
  return {{"type", "goal:complete"}, {"goalId", goal.id}, {"title", goal.title}};
}

nlohmann::json agent_started(std::string_view run_id, std::string_view adapter,
                             const std::optional<std::string>& task_id) {
  nlohmann::json event = {{"type", "agent:started"}, {"runId", run_id}, {"adapter", adapter}};
  // The key is left out when there is no task, unlike goalId in task_status_changed, which is
  // present for each task.
  if (task_id) event["taskId"] = *task_id;
  return event;
}

nlohmann::json agent_complete(std::string_view run_id, const std::optional<std::string>& mission_id) {
  nlohmann::json event = {{"type", "agent:complete"}, {"runId", run_id}};
  if (mission_id) event["missionId"] = *mission_id;
  return event;
}

// The text goes in byte for byte. By default nlohmann::json throws when it serialises a string
// that is not UTF-8, so the data must be valid UTF-8 by then.
nlohmann::json agent_stdout(std::string_view run_id, std::string_view data) {
  return {{"type", "agent:stdout"}, {"runId", run_id}, {"data", data}};
}

nlohmann::json agent_token_update(std::string_view run_id, std::int64_t tokens_in, std::int64_t tokens_out) {
  return {
      {"type", "agent:token_update"}, {"runId", run_id}, {"tokensIn", tokens_in}, {"tokensOut", tokens_out}};
}

nlohmann::json agent_reasoning(std::string_view run_id, std::string_view data) {
  return {{"type", "agent:reasoning"}, {"runId", run_id}, {"data", data}};
}

nlohmann::json agent_step(std::string_view run_id, std::string_view data) {
  return {{"type", "agent:step"}, {"runId", run_id}, {"data", data}};
}

nlohmann::json spec_status_changed(const Spec& spec) {
  return {{"type", "spec:status_changed"},
          {"specId", spec.id},
          {"goalId", spec.goal_id},
          {"status", spec.status}};
}

nlohmann::json agent_error(std::string_view run_id, std::string_view message) {
  return {{"type", "agent:error"}, {"runId", run_id}, {"message", message}};
}

}  // namespace kestrune::sidecar::live_events
