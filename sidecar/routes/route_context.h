// What route handlers may use of the running server.
#pragma once

#include <chrono>

#include "sidecar/accounts/github_service.h"
#include "sidecar/accounts/sign_in_settings.h"
#include "sidecar/agents/tool_check.h"
#include "sidecar/browser/browser_access.h"
#include "sidecar/http/websocket_hub.h"
#include "sidecar/pipeline/goal_pipeline.h"
#include "sidecar/pipeline/plan_execution.h"
#include "sidecar/preview/preview_servers.h"
#include "sidecar/remote/remote_hosts.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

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
