// Record changes whose live events reach clients in the order the changes were committed.
#pragma once

#include <nlohmann/json.hpp>
#include <type_traits>
#include <utility>
#include <vector>

#include "sidecar/events/live_event_channel.h"
#include "sidecar/store/database.h"

namespace kestrune::sidecar {

using LiveEvents = std::vector<nlohmann::json>;

class OrderedChanges {
 public:
  OrderedChanges(Database& database, LiveEventChannel& events) : database_(database), events_(events) {}

  // Runs `work(connection, events)` in one transaction; once it has committed, sends the events it
  // collected while the database is still held, so no later change commits before they are out.
  // Nothing is sent when it fails.
  template <typename Work>
  auto apply(Work&& work) -> std::invoke_result_t<Work, Connection&, LiveEvents&> {
    LiveEvents events;
    return database_.transaction(
        [&](Connection& connection) { return std::forward<Work>(work)(connection, events); },
        [&](const auto&...) {
          for (nlohmann::json& event : events) events_.broadcast(std::move(event));
        });
  }

  Database& database() { return database_; }

 private:
  Database& database_;
  LiveEventChannel& events_;
};

}  // namespace kestrune::sidecar
