/*
 * Serves the swarms of agents working on goals: listing them, reading a goal's swarm, deploying
 * one and aborting one. The handlers share a single GoalSwarms, built from the database, the
 * runner and the event hub, and leave the work to it. They check the input, call it, and turn its
 * swarm into JSON with swarm_json or its refusal into an error response.
 */
#include "sidecar/routes/swarm_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/http/request_body.h"
#include "sidecar/http/websocket_hub.h"
#include "sidecar/pipeline/goal_swarms.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/runs/run_refusal.h"
#include "sidecar/store/goal_repository.h"

namespace kestrune::sidecar {

namespace {

// The agentCount is taken from the number of partitions rather than from a field of its own, so
// the two cannot disagree. A partition without a task gets a null taskId, not a missing key.
nlohmann::json swarm_json(const Swarm& swarm) {
  nlohmann::json partitions = nlohmann::json::array();
  for (const SwarmPartition& partition : swarm.partitions)
    partitions.push_back(
        {{"id", partition.id},
         {"adapter", partition.adapter},
         {"description", partition.description},
         {"status", partition.status},
         {"mergeOrder", partition.merge_order},
         {"tokensUsed", partition.tokens_used},
         {"runId", partition.run_id},
         {"taskId", partition.task_id ? nlohmann::json(*partition.task_id) : nlohmann::json()}});
  return {{"id", swarm.id},
          {"goalId", swarm.goal_id},
          {"status", swarm.status},
          {"agentCount", swarm.partitions.size()},
          {"partitionStrategy", swarm.strategy},
          {"partitions", partitions},
          {"conflicts", swarm.conflicts}};
}

}  // namespace

// The shared_ptr keeps the GoalSwarms alive as long as any handler does. The database is captured
// by reference in the goal route and must outlive it.
std::vector<Route> swarm_routes(const RouteContext& context) {
  auto swarms = std::make_shared<GoalSwarms>(context.database, context.runner, context.events);
  return {
      {HttpMethod::get, "/api/swarms",
       [swarms](const ApiRequest& request) -> Result<ApiResponse> {
         // The status is passed on as the optional it is, so a request without one is still a
         // valid listing.
         auto status = choice_query(request, "status",
                                    {"running", "merging", "verifying", "complete", "failed", "aborted"});
         if (!status) return status.error();
         auto limit = limit_query(request, 20, 100);
         if (!limit) return limit.error();
         nlohmann::json data = nlohmann::json::array();
         for (const Swarm& swarm : swarms->list(*status, static_cast<std::size_t>(*limit)))
           data.push_back(swarm_json(swarm));
         return ApiResponse::json({{"data", data}});
       }},
      {HttpMethod::get, "/api/goals/:goalId/swarm",
       [swarms, &database = context.database](const ApiRequest& request) -> Result<ApiResponse> {
         auto goal_id = id_parameter(request, "goalId");
         if (!goal_id) return goal_id.error();
         // The goal is looked up only when no swarm is found. That separates an unknown goal,
         // which is not found, from a goal without a swarm, which gets a JSON null.
         if (auto swarm = swarms->of_goal(*goal_id)) return ApiResponse::json(swarm_json(*swarm));
         // Most goals never get a swarm, and a goal's page asks on every poll: none is an answer.
         auto goal = GoalRepository(database).find(*goal_id);
         if (!goal) return failure(goal.error());
         if (!*goal) return not_found("Goal");
         return ApiResponse::json(nullptr);
       }},
      {HttpMethod::post, "/api/goals/:goalId/swarm",
       [swarms](const ApiRequest& request) -> Result<ApiResponse> {
         auto goal_id = id_parameter(request, "goalId");
         if (!goal_id) return goal_id.error();
         auto body = json_object_body(request, true);
         if (!body) return body.error();
         // Both fields are read under a camelCase or a snake_case name, and both may be left out:
         // an empty object deploys 3 agents with the "auto" strategy.
         auto agents =
             integer_field(*body, {"maxAgents", "max_agents"}, fewest_swarm_agents, most_swarm_agents);
         if (!agents) return agents.error();
         auto strategy = choice_field(*body, {"partitionStrategy", "partition_strategy"},
                                      {"auto", "file", "module", "component"});
         if (!strategy) return strategy.error();
         auto deployed =
             swarms->deploy(*goal_id, static_cast<int>(agents->value_or(3)), strategy->value_or("auto"));
         if (!deployed) return refused(deployed.error());
         return ApiResponse::json(swarm_json(*deployed), 201);
       }},
      {HttpMethod::post, "/api/swarms/:swarmId/abort",
       [swarms](const ApiRequest& request) -> Result<ApiResponse> {
         auto swarm_id = id_parameter(request, "swarmId");
         if (!swarm_id) return swarm_id.error();
         // A refused abort, like a refused deploy, keeps the reason given by GoalSwarms; on
         // success the answer shows the swarm as abort returned it.
         auto aborted = swarms->abort(*swarm_id);
         if (!aborted) return refused(aborted.error());
         return ApiResponse::json(swarm_json(*aborted));
       }},
  };
}

}  // namespace kestrune::sidecar
