/*
 * Serves the stored custom agents: list, create, change, remove and test. Changing and testing
 * first load the agent through stored_agent, and the text of a new or changed agent is read by
 * custom_agent_from_body, which starts from a base record. Outcomes come in two layers: the outer
 * error is a store failure and goes to failure(), while the inner one is a finished refusal to
 * send as it stands. All handlers share one repository.
 */
#include "sidecar/routes/custom_agent_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/agents/custom_agents.h"
#include "sidecar/http/request_body.h"
#include "sidecar/store/custom_agent_repository.h"
#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

namespace {

// Unknown ids, plain or not, answer 404: no other agent is reached by a malformed one.
Result<Checked<CustomAgent>> stored_agent(CustomAgentRepository& agents, const ApiRequest& request) {
  // at() throws when the key is absent, so this may only serve routes whose pattern contains
  // :customAgentId.
  const std::string& id = request.path_parameters.at("customAgentId");
  if (!is_plain_id(id)) return Checked<CustomAgent>(std::unexpected(not_found("Custom agent")));
  auto agent = agents.find(id);
  if (!agent) return failure(agent.error());
  if (!*agent) return Checked<CustomAgent>(std::unexpected(not_found("Custom agent")));
  return Checked<CustomAgent>(std::move(**agent));
}

Result<ApiResponse> replace_agent(CustomAgentRepository& agents, const ApiRequest& request) {
  auto found = stored_agent(agents, request);
  if (!found) return failure(found.error());
  if (!*found) return found->error();
  // Points into found, which therefore has to stay in scope until the end of the function.
  CustomAgent* stored = &**found;
  auto body = json_object_body(request);
  if (!body) return body.error();

  // The list's switch sends only this one field.
  if (body->size() == 1 && body->contains("enabled")) {
    // A value that is not a boolean and one read as absent are refused alike. Only the switch is
    // stored on this path; the other fields are neither read nor written.
    auto enabled = boolean_field(*body, {"enabled"});
    if (!enabled || !*enabled) return bad_request("enabled must be true or false.", "INVALID_CUSTOM_AGENT");
    stored->enabled = **enabled;
    if (auto changed = agents.set_enabled(stored->id, stored->enabled); !changed)
      return failure(changed.error());
    return ApiResponse::json(custom_agent_json(*stored));
  }

  // The stored agent is the base for the new one, so the body is applied to an existing record and
  // its id.
  auto agent = custom_agent_from_body(*body, *stored);
  if (!agent) return agent.error();
  auto replaced = agents.replace(*agent);
  if (!replaced) return failure(replaced.error());
  // The agent was found above but may have been removed by another request since then.
  if (!*replaced) return not_found("Custom agent");
  return ApiResponse::json(custom_agent_json(*agent));
}

}  // namespace

std::vector<Route> custom_agent_routes(const RouteContext& context) {
  auto agents = std::make_shared<CustomAgentRepository>(context.database);
  // Copied, so the test handler does not depend on the context after this call.
  AgentCheckSettings checks = context.agent_checks;
  return {
      {HttpMethod::get, "/api/agents/custom",
       [agents](const ApiRequest&) -> Result<ApiResponse> {
         auto list = agents->list();
         if (!list) return failure(list.error());
         nlohmann::json data = nlohmann::json::array();
         for (const CustomAgent& agent : *list) data.push_back(custom_agent_json(agent));
         return ApiResponse::json({{"data", data}});
       }},
      {HttpMethod::post, "/api/agents/custom",
       [agents](const ApiRequest& request) -> Result<ApiResponse> {
         auto body = json_object_body(request);
         if (!body) return body.error();
         // A new agent starts from default values, with an id made here on the server.
         CustomAgent base;
         base.id = new_record_id("agent");
         auto agent = custom_agent_from_body(*body, base);
         if (!agent) return agent.error();
         if (auto created = agents->create(*agent); !created) return failure(created.error());
         return ApiResponse::json(custom_agent_json(*agent), 201);
       }},
      {HttpMethod::put, "/api/agents/custom/:customAgentId",
       [agents](const ApiRequest& request) { return replace_agent(*agents, request); }},
      {HttpMethod::delete_, "/api/agents/custom/:customAgentId",
       [agents](const ApiRequest& request) -> Result<ApiResponse> {
         const std::string& id = request.path_parameters.at("customAgentId");
         // Gives the same answer as an unknown id and keeps a malformed one away from the store.
         if (!is_plain_id(id)) return not_found("Custom agent");
         auto removed = agents->remove(id);
         if (!removed) return failure(removed.error());
         if (!*removed) return not_found("Custom agent");
         return ApiResponse::json({{"ok", true}});
       }},
      {HttpMethod::post, "/api/agents/custom/:customAgentId/test",
       [agents, checks](const ApiRequest& request) -> Result<ApiResponse> {
         auto agent = stored_agent(*agents, request);
         if (!agent) return failure(agent.error());
         if (!*agent) return agent->error();
         // A check that does not pass is still a normal answer, with ok false and the reason in
         // message.
         ToolCheck check = check_custom_agent(**agent, checks);
         return ApiResponse::json({{"ok", check.ok}, {"message", check.message}});
       }},
  };
}

}  // namespace kestrune::sidecar
