#include "sidecar/server.h"

#include <exception>
#include <iostream>

#include "sidecar/routes/all_routes.h"
#include "sidecar/store/data_folder.h"
#include "sidecar/store/migrations.h"
#include "sidecar/store/schema.h"

namespace kestrune::sidecar {

Server::Server(ServerOptions options)
    : options_(std::move(options)), started_(std::chrono::steady_clock::now()), hub_(options_.event_stream) {}

Result<std::unique_ptr<Server>> Server::open(ServerOptions options) {
  try {
    if (!options.pages) return failure("No source for the front end's pages was given");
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
    auto listener = HttpListener::bind(*server->accept_context_, settings.port);
    if (!listener) return failure(listener.error());
    server->listener_ = std::move(*listener);

    auto access = AccessPolicy::create(settings.internal_token, server->listener_->port());
    if (!access) return failure(access.error());
    server->access_ = std::make_unique<AccessPolicy>(std::move(*access));

    server->idempotency_records_ = std::make_unique<IdempotencyRepository>(*server->database_);
    server->idempotency_ =
        std::make_unique<IdempotencyGuard>(*server->idempotency_records_, settings.idempotency);
    server->pages_ = std::make_unique<StaticPages>(settings.pages);
    server->log_ = std::make_unique<RequestLog>(settings.request_log);
    server->dispatcher_ = std::make_unique<RequestDispatcher>(*server->access_, server->routes_,
                                                              *server->idempotency_, *server->pages_);

    RouteContext context{*server->database_, server->hub_, server->started_, settings.sign_in,
                         settings.agent_checks};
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
  if (accept_thread_.joinable() || stopped_)
    return failure("Routes can only be added before the server starts");
  return routes_.add(std::move(routes));
}

Result<void> Server::start() {
  if (stopped_) return failure("A stopped server cannot be started again; open a new one");
  if (accept_thread_.joinable()) return failure("The server is already running");
  try {
    listener_->start({*dispatcher_, hub_, *log_});
    accept_thread_ = std::thread([this] {
      // An exception out of a handler must not take the server down; accepting goes on.
      for (;;) {
        try {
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
  if (!listener_ || stopped_) return;
  stopped_ = true;
  listener_->close();
  accept_context_->stop();
  if (accept_thread_.joinable()) accept_thread_.join();
  listener_->end_connections();
}

}  // namespace kestrune::sidecar
