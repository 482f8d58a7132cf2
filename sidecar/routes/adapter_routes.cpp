/*
 * Serves the agents' list, health, locations and custom paths over HTTP. One detector, one path
 * repository and one custom agent repository are shared by the handlers that capture them, so a
 * path changed through one route is passed to the same detector the other routes ask. Built-in
 * command-line agents go through that detector, custom agents through their repository and a check
 * of their own. The helpers above the route table validate input and shape the JSON; the handlers
 * turn store errors into responses.
 */
#include "sidecar/routes/adapter_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/agents/adapter_detection.h"
#include "sidecar/agents/agent_registry.h"
#include "sidecar/agents/custom_agents.h"
#include "sidecar/http/request_body.h"
#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

namespace {

constexpr std::size_t longest_custom_path = 4096;

nlohmann::json health_json(const AdapterHealth& health) {
  nlohmann::json record = {{"name", health.name}, {"available", health.available}};
  // Only a built-in agent has its label added here; a custom agent's record goes without. The
  // optional fields below are likewise left out when unset.
  if (const AgentAdapter* agent = built_in_agent(health.name)) record["label"] = agent->label();
  if (health.version) record["version"] = *health.version;
  if (health.error) record["error"] = *health.error;
  if (health.source) record["source"] = *health.source;
  return record;
}

// The commands that install each CLI inside a Linux distribution.
nlohmann::json suggested_installs() {
  // Starts as an object so that the answer is {} and not null when no agent has a hint.
  nlohmann::json installs = nlohmann::json::object();
  for (const AgentAdapter* cli : cli_agents()) {
    if (auto hint = cli->install_hint()) installs[cli->id()] = *hint;
  }
  return installs;
}

std::string_view kind_name(AgentKind kind) {
  // Without a default case a compiler can warn when a new kind is not handled. The return after
  // the switch covers a value outside the enumeration.
  switch (kind) {
    case AgentKind::cli:
      return "cli";
    case AgentKind::demo:
      return "demo";
    case AgentKind::custom:
      return "custom";
  }
  return "custom";
}

// The agents there are, as the front end names them: the registry's, then the custom agents.
nlohmann::json agent_list(const std::vector<CustomAgent>& custom_agents) {
  nlohmann::json agents = nlohmann::json::array();
  for (const AgentAdapter* agent : built_in_agents()) {
    nlohmann::json entry = {
        {"id", agent->id()}, {"label", agent->label()}, {"kind", kind_name(agent->kind())}};
    if (auto file = agent->instruction_file()) entry["instructionFile"] = *file;
    if (auto hint = agent->install_hint()) entry["installHint"] = *hint;
    agents.push_back(std::move(entry));
  }
  // Custom agents are listed whether enabled or not; /api/adapters/available is the route that
  // filters on that.
  for (const CustomAgent& agent : custom_agents) {
    agents.push_back(
        {{"id", agent.id}, {"label", agent.display_name}, {"kind", kind_name(AgentKind::custom)}});
  }
  return agents;
}

// WSL exists only on Windows; this server runs on Linux, so there is never a distribution.
nlohmann::json wsl_status() {
  return {
      {"available", false}, {"distros", nlohmann::json::array()}, {"suggestedInstall", suggested_installs()}};
}

// Gives the adapter's name only for a built-in command-line agent. A custom agent's id is refused
// here like an unknown one, so neither gets as far as the path repository.
Checked<std::string> local_adapter_parameter(const ApiRequest& request) {
  auto found = request.path_parameters.find("adapter");
  if (found == request.path_parameters.end() || !is_cli_agent(found->second)) {
    std::string names;
    // The separator is chosen before the name is appended, so it is left out for the first: ids a
    // and b give "a, b".
    for (const AgentAdapter* cli : cli_agents()) names += (names.empty() ? "" : ", ") + cli->id();
    return std::unexpected(bad_request("Custom paths can be set only for " + names + ".", "UNKNOWN_ADAPTER"));
  }
  return found->second;
}

// Returns the trimmed text, which is also what the caller stores. The file is checked at this
// moment only; it may be moved or lose its execute permission later.
Checked<std::string> custom_path(const ApiRequest& request) {
  auto body = json_object_body(request);
  if (!body) return std::unexpected(body.error());
  auto path = body->find("path");
  if (path == body->end() || !path->is_string()) {
    return std::unexpected(bad_request("path must be the text of an absolute path.", "INVALID_PATH"));
  }
  std::string text = trimmed(path->get_ref<const std::string&>());
  // The empty test must come first, because front() needs a character. A JSON string can hold a
  // NUL, at which system calls would stop reading, so the file checked would differ from the text
  // stored.
  if (text.empty() || text.front() != '/' || text.size() > longest_custom_path ||
      text.find('\0') != std::string::npos) {
    return std::unexpected(bad_request("path must be an absolute path.", "INVALID_PATH"));
  }
  if (!is_executable_file(text)) {
    return std::unexpected(bad_request(text + " is not an executable file.", "INVALID_PATH"));
  }
  return text;
}

}  // namespace

std::vector<Route> adapter_routes(const RouteContext& context) {
  // Handlers capture these shared pointers by value, which keeps the objects alive as long as a
  // route uses them, after this function has returned.
  auto detector = std::make_shared<AdapterDetector>(context.database, context.agent_checks);
  auto paths = std::make_shared<AdapterPathRepository>(context.database);
  auto agents = std::make_shared<CustomAgentRepository>(context.database);
  AgentCheckSettings checks = context.agent_checks;
  return {
      {HttpMethod::get, "/api/adapters",
       [agents](const ApiRequest&) -> Result<ApiResponse> {
         auto list = agents->list();
         if (!list) return failure(list.error());
         return ApiResponse::json({{"agents", agent_list(*list)}});
       }},
      {HttpMethod::get, "/api/adapters/health",
       [detector](const ApiRequest& request) -> Result<ApiResponse> {
         auto force = request.query.find("force");
         // Only the exact value 1 forces a new check; force=true or an empty force does not.
         bool forced = force != request.query.end() && force->second == "1";
         auto health = detector->health(forced);
         if (!health) return failure(health.error());
         nlohmann::json adapters = nlohmann::json::array();
         for (const AdapterHealth& adapter : *health) adapters.push_back(health_json(adapter));
         return ApiResponse::json({{"adapters", adapters}});
       }},
      {HttpMethod::get, "/api/adapters/:adapter/health",
       [detector, agents, checks](const ApiRequest& request) -> Result<ApiResponse> {
         const std::string& name = request.path_parameters.at("adapter");
         // Built-in names are tried first, so a custom agent with the same id would not be reached
         // by this route.
         if (is_cli_agent(name)) {
           auto health = detector->check(name);
           if (!health) return failure(health.error());
           return ApiResponse::json(health_json(*health));
         }
         // A malformed id gets the same answer as an unknown one, and is turned away before the
         // repository is asked.
         if (!is_plain_id(name)) return not_found("Agent");
         auto agent = agents->find(name);
         if (!agent) return failure(agent.error());
         if (!*agent) return not_found("Agent");
         ToolCheck check = check_custom_agent(**agent, checks);
         // The check yields one message: it becomes the version when the check succeeded and the
         // error when it failed, so the record carries one of the two.
         AdapterHealth health{name, check.ok, std::nullopt, std::nullopt, "custom"};
         (check.ok ? health.version : health.error) = check.message;
         return ApiResponse::json(health_json(health));
       }},
      {HttpMethod::get, "/api/adapters/paths",
       [detector](const ApiRequest&) -> Result<ApiResponse> {
         auto locations = detector->locations();
         if (!locations) return failure(locations.error());
         nlohmann::json answer = nlohmann::json::object();
         for (const DetectedAdapter& adapter : *locations) {
           // An adapter that was not found has no key at all, so a reader tests for presence, not
           // for null.
           if (adapter.path) answer[adapter.name] = *adapter.path;
         }
         return ApiResponse::json({{"paths", answer}});
       }},
      {HttpMethod::put, "/api/adapters/:adapter/path",
       [detector, paths](const ApiRequest& request) -> Result<ApiResponse> {
         auto adapter = local_adapter_parameter(request);
         if (!adapter) return adapter.error();
         auto path = custom_path(request);
         if (!path) return path.error();
         // The path is stored before the detector is told, so a failed write leaves the detector
         // untouched. Without relocate the detector would not hear of the change from this route.
         if (auto stored = paths->store(*adapter, *path); !stored) return failure(stored.error());
         if (auto moved = detector->relocate(*adapter); !moved) return failure(moved.error());
         return ApiResponse::json({{"ok", true}});
       }},
      {HttpMethod::delete_, "/api/adapters/:adapter/path",
       [detector, paths](const ApiRequest& request) -> Result<ApiResponse> {
         auto adapter = local_adapter_parameter(request);
         if (!adapter) return adapter.error();
         // The same order as when storing: the record goes first, then the detector looks for the
         // tool again without it.
         if (auto removed = paths->remove(*adapter); !removed) return failure(removed.error());
         if (auto moved = detector->relocate(*adapter); !moved) return failure(moved.error());
         return ApiResponse::json({{"ok", true}});
       }},
      {HttpMethod::get, "/api/adapters/available",
       [detector, agents](const ApiRequest&) -> Result<ApiResponse> {
         // Availability means two things here: a built-in agent needs an executable that was
         // located, a custom agent only needs to be enabled. Neither is run for this answer, so an
         // agent listed here can still fail its health check.
         auto locations = detector->locations();
         if (!locations) return failure(locations.error());
         nlohmann::json available = nlohmann::json::array();
         for (const DetectedAdapter& adapter : *locations) {
           if (adapter.path) available.push_back(adapter.name);
         }
         auto list = agents->list();
         if (!list) return failure(list.error());
         for (const CustomAgent& agent : *list) {
           if (agent.enabled) available.push_back(agent.id);
         }
         return ApiResponse::json({{"available", available}});
       }},
      // Every run gets a goal's images as files named in its prompt, the demo agent's runs too.
      {HttpMethod::get, "/api/adapters/vision",
       [](const ApiRequest&) -> Result<ApiResponse> {
         // A fixed answer that consults neither the detector nor the database.
         return ApiResponse::json({{"visionAvailable", true}});
       }},
      {HttpMethod::get, "/api/wsl",
       [](const ApiRequest&) -> Result<ApiResponse> { return ApiResponse::json(wsl_status()); }},
      {HttpMethod::post, "/api/wsl/retry",
       [](const ApiRequest&) -> Result<ApiResponse> { return ApiResponse::json(wsl_status()); }},
  };
}

}  // namespace kestrune::sidecar
