// The stand-in server: its store, routes, access check and listener.
#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/result.h"
#include "sidecar/accounts/github_service.h"
#include "sidecar/accounts/sign_in_settings.h"
#include "sidecar/agents/tool_check.h"
#include "sidecar/browser/browser_access.h"
#include "sidecar/http/access_policy.h"
#include "sidecar/http/http_listener.h"
#include "sidecar/http/idempotency.h"
#include "sidecar/http/page_source.h"
#include "sidecar/http/request_dispatcher.h"
#include "sidecar/http/request_log.h"
#include "sidecar/http/route_table.h"
#include "sidecar/http/static_pages.h"
#include "sidecar/http/websocket_hub.h"
#include "sidecar/pipeline/goal_pipeline.h"
#include "sidecar/pipeline/plan_execution.h"
#include "sidecar/preview/preview_servers.h"
#include "sidecar/remote/remote_hosts.h"
#include "sidecar/runs/agent_runner.h"
#include "sidecar/store/database.h"
#include "sidecar/store/idempotency_repository.h"

namespace kestrune::sidecar {

struct ServerOptions {
  std::uint16_t port = 0;  // 0 picks a free port
  std::string internal_token;
  std::filesystem::path data_folder;
  std::shared_ptr<const PageSource> pages;
  RequestLog::Sink request_log;  // gets one line per answered request
  IdempotencySettings idempotency;
  EventStreamSettings event_stream;
  ConnectionLimits connections;
  SignInSettings sign_in;  // where hand-over tokens are checked
  GitHubSettings github;   // where the GitHub API is asked
  AgentCheckSettings agent_checks;
  // How agents run: the demo agent's place, whether only it may run, the stop's grace, the pool.
  // The data folder and the per-run settings are filled in by the server.
  RunnerSettings runner;
  // Where browser access listens while it is on; 0 picks a free port.
  std::uint16_t browser_access_port = default_browser_access_port;
  // The ssh programs and the SSH configuration remote hosts use.
  RemoteHostSettings remote_hosts;
};

inline constexpr std::string_view database_file_name = "kestrune-server.db";

class Server {
 public:
  // Prepares the data folder, opens and migrates the database, registers every area's routes
  // and binds the port. Nothing is answered before start(). A failure on a full disk says so, with
  // the space left.
  static Result<std::unique_ptr<Server>> open(ServerOptions options);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // More routes (tests register their own); only before start().
  Result<void> add_routes(std::vector<Route> routes);
  Result<void> start();
  // Stops accepting, drops open connections and joins every thread.
  void stop();

  std::uint16_t port() const { return listener_->port(); }
  WebSocketHub& events() { return hub_; }
  AgentRunner& runner() { return *runner_; }
  BrowserAccess& browser_access() { return *browser_access_; }
  Database& database() { return *database_; }
  RequestLog& request_log() { return *log_; }

 private:
  explicit Server(ServerOptions options);
  // open() without naming a full disk.
  static Result<std::unique_ptr<Server>> assemble(ServerOptions options);

  ServerOptions options_;
  std::chrono::steady_clock::time_point started_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<IdempotencyRepository> idempotency_records_;
  std::unique_ptr<IdempotencyGuard> idempotency_;
  std::unique_ptr<AccessPolicy> access_;
  RouteTable routes_;
  std::unique_ptr<StaticPages> pages_;
  std::unique_ptr<RequestDispatcher> dispatcher_;
  std::unique_ptr<RequestLog> log_;
  WebSocketHub hub_;
  std::unique_ptr<OrderedChanges> changes_;
  // The hosts outlive the runner, whose remote runs reach them until they end.
  std::unique_ptr<RemoteHosts> remote_hosts_;
  // The pipeline outlives the runner: runs that end while the runner stops still report to it.
  std::unique_ptr<GoalPipeline> pipeline_;
  std::unique_ptr<AgentRunner> runner_;
  // Starts goals of approved plans, so it stops before the runner and the pipeline.
  std::unique_ptr<PlanExecution> plan_execution_;
  // Hands its requests on to the listener below, so it is stopped before it.
  std::unique_ptr<BrowserAccess> browser_access_;
  PreviewServers previews_;
  // Last, so they go first: connections use everything above.
  std::unique_ptr<boost::asio::io_context> accept_context_;
  std::shared_ptr<HttpListener> listener_;
  std::thread accept_thread_;
  bool stopped_ = false;
};

}  // namespace kestrune::sidecar
