/*
 * Builds the server from its options, runs it and takes it down again. open() wraps assemble(),
 * which creates the parts in order of need, cleans up what an earlier process left running and
 * fills the route table last. The database is shared by nearly every part, and the callbacks given
 * to the runner and to browser access read it again whenever they are called. start() sets the
 * listener going and runs its io_context on one thread; stop(), which the destructor also calls,
 * undoes this in a fixed order and leaves the server unable to start again.
 */
#include "sidecar/server.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <nlohmann/json.hpp>

#include "sidecar/events/live_events.h"
#include "sidecar/pipeline/goal_work.h"
#include "sidecar/routes/all_routes.h"
#include "sidecar/runs/run_refusal.h"
#include "sidecar/store/adapter_path_repository.h"
#include "sidecar/store/custom_agent_repository.h"
#include "sidecar/store/data_folder.h"
#include "sidecar/store/disk_full.h"
#include "sidecar/store/migrations.h"
#include "sidecar/store/mission_repository.h"
#include "sidecar/store/pool_limits_repository.h"
#include "sidecar/store/schema.h"
#include "sidecar/store/settings_repository.h"

namespace kestrune::sidecar {

namespace {

// The stored settings a run reads at its start.
RunSettings stored_run_settings(Database& database) {
  // Each value is taken only when it has the expected type; a missing key reads as null and
  // unparsable text as a discarded value, so both leave the default standing. A failed read of the
  // store does the same and is not reported.
  RunSettings settings;
  if (auto values = SettingsRepository(database).stored_values()) {
    auto read = [&](std::string_view key) {
      auto found = values->find(key);
      return found == values->end() ? nlohmann::json() : nlohmann::json::parse(found->second, nullptr, false);
    };
    nlohmann::json unsafe = read("unsafeCliMode");
    settings.unsafe_cli_mode = unsafe.is_boolean() && unsafe.get<bool>();
    nlohmann::json minutes = read("sandboxTimeout");
    // Zero, negative numbers and fractions keep the default limit: a stored 30 gives 30 minutes,
    // while 0 or 1.5 changes nothing.
    if (minutes.is_number_integer() && minutes.get<std::int64_t>() > 0)
      settings.time_limit = std::chrono::minutes(minutes.get<std::int64_t>());
    nlohmann::json engine = read("sandboxEngine");
    if (engine.is_string() && !engine.get<std::string>().empty())
      settings.sandbox_engine = engine.get<std::string>();
    nlohmann::json learning = read("learningMode");
    settings.learning_mode = learning.is_boolean() && learning.get<bool>();
  }
  if (auto agents = CustomAgentRepository(database).list()) settings.custom_agents = std::move(*agents);
  if (auto paths = AdapterPathRepository(database).all()) settings.custom_paths = std::move(*paths);
  return settings;
}

// Compares the stored text itself, without parsing it, so exactly `true` counts as on. A missing
// value or a failed read counts as off.
bool browser_access_stored_on(Database& database) {
  auto values = SettingsRepository(database).stored_values();
  if (!values) return false;
  auto found = values->find("browserAccess");
  return found != values->end() && found->second == "true";
}

}  // namespace

Server::Server(ServerOptions options)
    : options_(std::move(options)), started_(std::chrono::steady_clock::now()), hub_(options_.event_stream) {}

Result<std::unique_ptr<Server>> Server::open(ServerOptions options) {
  // Copied before the options are moved away, because the message about a full disk still needs
  // the folder.
  const std::filesystem::path data_folder = options.data_folder;
  auto server = assemble(std::move(options));
  // A full disk is named as such, whichever step of the start met it.
  if (!server && says_disk_full(server.error())) return failure(disk_full_sentence(data_folder));
  return server;
}

Result<std::unique_ptr<Server>> Server::assemble(ServerOptions options) {
  try {
    if (!options.pages) return failure("No source for the front end's pages was given");
    // From here on `options` is moved from, so the code below reads `settings`. That reference
    // stays good when the unique_ptr is returned, since the Server itself does not move. An early
    // return destroys the half-built server, which is why stop() has to cope with parts that are
    // still null.
    std::unique_ptr<Server> server(new Server(std::move(options)));
    const ServerOptions& settings = server->options_;

    if (auto prepared = prepare_private_folder(settings.data_folder); !prepared)
      return failure(prepared.error());
    auto database = Database::open(settings.data_folder / database_file_name);
    if (!database) return failure(database.error());
    server->database_ = std::move(*database);
    if (auto migrated = apply_migrations(*server->database_, schema_migrations()); !migrated) {
      return failure(migrated.error());
    }

    server->accept_context_ = std::make_unique<boost::asio::io_context>(1);
    // Bound before the access policy and browser access are made, as both are given the port
    // really in use, which is known only now when the options ask for port 0.
    auto listener = HttpListener::bind(*server->accept_context_, settings.port, settings.connections);
    if (!listener) return failure(listener.error());
    server->listener_ = std::move(*listener);

    auto access = AccessPolicy::create(settings.internal_token, server->listener_->port());
    if (!access) return failure(access.error());
    server->access_ = std::make_unique<AccessPolicy>(std::move(*access));

    server->idempotency_records_ = std::make_unique<IdempotencyRepository>(*server->database_);
    server->idempotency_ =
        std::make_unique<IdempotencyGuard>(*server->idempotency_records_, settings.idempotency);
    server->pages_ = std::make_unique<StaticPages>(settings.pages, server->access_->page_key());
    server->log_ = std::make_unique<RequestLog>(settings.request_log);
    // The route table is still empty here; the loop at the end of this function and add_routes()
    // fill it before start().
    server->dispatcher_ = std::make_unique<RequestDispatcher>(
        *server->access_, server->routes_, *server->idempotency_, *server->pages_, settings.data_folder);

    server->changes_ = std::make_unique<OrderedChanges>(*server->database_, server->hub_);
    server->remote_hosts_ =
        std::make_unique<RemoteHosts>(*server->database_, settings.data_folder, settings.remote_hosts);
    RunnerSettings runner = settings.runner;
    runner.data_folder = settings.data_folder;
    // Holds a plain pointer to the hosts, so `remote_hosts_` must be destroyed after `runner_`;
    // the order of the members in the class sees to that.
    runner.reach_remote = [hosts =
                               server->remote_hosts_.get()](std::string_view id) -> RunResult<RemoteAccess> {
      auto reached = hosts->reach(id);
      if (!reached) return std::unexpected(refusal_of(reached.error()));
      return std::move(*reached);
    };
    // The callbacks below outlive this function but refer to the database the server owns, not to
    // a local object.
    Database& store = *server->database_;
    runner.run_settings = [&store] { return stored_run_settings(store); };
    runner.limits = [&store] {
      // Limits that cannot be read fall back to the defaults instead of holding up the runner.
      auto stored = PoolLimitsRepository(store).limits();
      return stored ? *stored : PoolLimits{};
    };
    server->runner_ = std::make_unique<AgentRunner>(*server->changes_, std::move(runner));
    server->pipeline_ =
        std::make_unique<GoalPipeline>(*server->changes_, *server->runner_, settings.data_folder);
    // The list of interrupted runs is needed twice below: the pipeline recovers from it, and the
    // missions step uses it to avoid announcing a failure again.
    auto interrupted = server->runner_->fail_interrupted_runs();
    if (!interrupted) return failure(interrupted.error());
    if (auto recovered = server->pipeline_->recover(*interrupted); !recovered)
      return failure(recovered.error());
    if (auto cleared = server->runner_->remove_empty_worktrees_of_failed_runs(); !cleared)
      return failure(cleared.error());
    for (const std::string& stray : stray_work(*server->database_, settings.data_folder))
      std::cerr << "kestrune-server: " << stray << '\n';
    // A mission an earlier process left running ends failed like its run; its run already said so.
    auto missions_failed =
        server->changes_->apply([&](Connection& connection, LiveEvents& events) -> Result<void> {
          auto failed = fail_running_missions(connection, interrupted_run_message);
          if (!failed) return failure(failed.error());
          for (const std::string& id : *failed) {
            // Missions and runs are matched by id. If missions a and b are failed here and only a
            // is among the interrupted runs, just b gets an event.
            if (std::ranges::none_of(*interrupted, [&](const RunnerRun& run) { return run.id == id; }))
              events.push_back(live_events::agent_error(id, interrupted_run_message));
          }
          return {};
        });
    if (!missions_failed) return failure(missions_failed.error());
    server->plan_execution_ =
        std::make_unique<PlanExecution>(*server->database_, server->hub_, *server->pipeline_);

    // Only created here; start() turns it on if the stored setting says so.
    server->browser_access_ = std::make_unique<BrowserAccess>(
        BrowserAccessSettings{settings.browser_access_port, settings.data_folder / "browser-access",
                              server->listener_->port(), settings.internal_token},
        [&store] { return SettingsRepository(store).password_hash(browser_access_password_name); });

    // Dereferences the parts made above, so each of them must exist by this point.
    RouteContext context{
        *server->database_,    server->hub_,      server->started_,       settings.sign_in,
        settings.agent_checks, *server->runner_,  *server->pipeline_,     *server->browser_access_,
        settings.github,       server->previews_, *server->remote_hosts_, *server->plan_execution_};
    for (std::vector<Route>& table : all_routes(context)) {
      if (auto added = server->routes_.add(std::move(table)); !added) return failure(added.error());
    }
    return server;
  } catch (const std::exception& error) {
    return failure(std::string("Cannot set up the server: ") + error.what());
  }
}

Server::~Server() { stop(); }

Result<void> Server::add_routes(std::vector<Route> routes) {
  // A joinable accept thread is what marks the server as running, here and in start().
  if (accept_thread_.joinable() || stopped_)
    return failure("Routes can only be added before the server starts");
  return routes_.add(std::move(routes));
}

Result<void> Server::start() {
  if (stopped_) return failure("A stopped server cannot be started again; open a new one");
  if (accept_thread_.joinable()) return failure("The server is already running");
  try {
    listener_->start({*dispatcher_, hub_, *log_});
    // Browser access that was on comes back on; a port taken meanwhile leaves it off for now.
    if (browser_access_stored_on(*database_)) {
      if (auto enabled = browser_access_->enable(); !enabled)
        std::cerr << "kestrune-server: " << enabled.error() << '\n';
    }
    accept_thread_ = std::thread([this] {
      // An exception out of a handler must not take the server down; accepting goes on.
      for (;;) {
        try {
          // run() returns normally once stop() has stopped the context, which ends the thread.
          // After an exception it may simply be called again, with no restart of the context.
          accept_context_->run();
          return;
        } catch (const std::exception& error) {
          std::cerr << "kestrune-server: " << error.what() << '\n';
        }
      }
    });
  } catch (const std::exception& error) {
    return failure(std::string("Cannot start the server: ") + error.what());
  }
  return {};
}

void Server::stop() {
  // Without a listener, assembly failed before the port was bound and there is nothing to stop.
  // The flag makes a second call, such as the destructor's after an explicit stop(), return at
  // once.
  if (!listener_ || stopped_) return;
  stopped_ = true;
  if (browser_access_) browser_access_->disable();
  previews_.stop_all();
  listener_->close();
  // Makes run() return; without it the join below could wait forever.
  accept_context_->stop();
  if (accept_thread_.joinable()) accept_thread_.join();
  // Comes after the join, so the accept thread can no longer take in a connection while the open
  // ones are being ended.
  listener_->end_connections();
  // Every answered request's line is out before stop() returns.
  if (log_) log_->flush();
  // Runs on remote hosts are stopped there through their connections, so the runs end first.
  if (runner_) runner_->shut_down();
  // No ssh connection outlives the server.
  if (remote_hosts_) remote_hosts_->disconnect_all();
}

}  // namespace kestrune::sidecar
