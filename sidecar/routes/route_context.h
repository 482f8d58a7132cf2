// What route handlers may use of the running server.
#pragma once

#include <chrono>

namespace kestrune::sidecar {

// Held by reference only: each route file includes the headers of the services it calls, so a
// route file does not parse every service's header.
class AgentRunner;
class BrowserAccess;
class Database;
class GoalPipeline;
class PlanExecution;
class PreviewServers;
class RemoteHosts;
class WebSocketHub;
struct AgentCheckSettings;
struct GitHubSettings;
struct SignInSettings;

struct RouteContext {
  Database& database;
  WebSocketHub& events;
  std::chrono::steady_clock::time_point started;
  const SignInSettings& sign_in;
  const AgentCheckSettings& agent_checks;
  AgentRunner& runner;
  GoalPipeline& pipeline;
  BrowserAccess& browser_access;
  const GitHubSettings& github;
  PreviewServers& previews;
  RemoteHosts& remote_hosts;
  PlanExecution& plan_execution;
};

}  // namespace kestrune::sidecar
