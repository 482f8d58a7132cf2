// Where live events go: the /ws clients and the server's own listeners. Runs and the pipeline send
// through this interface, so they know nothing of the server that carries the events.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>

namespace kestrune::sidecar {

class LiveEventChannel {
 public:
  // Stamps the event, keeps it for resuming clients and sends it to every client and listener.
  // Safe from any thread; everyone gets the events in the order broadcast was called.
  virtual void broadcast(nlohmann::json event) = 0;

  // Every broadcast event also goes to `listener`, on the broadcasting thread, after it was queued
  // for the clients. A broadcast may come while the database is held, so a listener must not wait
  // for anything: it hands the event on. Set before the server starts.
  using EventListener = std::function<void(const nlohmann::json& event)>;
  virtual void add_listener(EventListener listener) = 0;

 protected:
  ~LiveEventChannel() = default;
};

}  // namespace kestrune::sidecar
