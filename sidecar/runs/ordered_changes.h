// Record changes whose live events reach clients in the order the changes were committed.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <vector>

#include "sidecar/http/websocket_hub.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

using LiveEvents = std::vector<nlohmann::json>;

class OrderedChanges {
 public:
  OrderedChanges(Database& database, WebSocketHub& events) : database_(database), events_(events) {}

  // Runs `work(connection, events)` in one transaction; once it has committed, sends the events it
  // collected, before any later change can commit. Nothing is sent when it fails.
  template <typename Work>
  auto apply(Work&& work) -> std::invoke_result_t<Work, Connection&, LiveEvents&> {
    std::lock_guard lock(mutex_);
    LiveEvents events;
    auto outcome = database_.transaction(
        [&](Connection& connection) { return std::forward<Work>(work)(connection, events); });
    if (outcome) {
      for (nlohmann::json& event : events) events_.broadcast(std::move(event));
    }
    return outcome;
  }

  Database& database() { return database_; }

 private:
  std::mutex mutex_;
  Database& database_;
  WebSocketHub& events_;
};

}  // namespace kestrune::sidecar
