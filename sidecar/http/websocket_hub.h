// The connected /ws clients, the recent events kept for clients that resume, and sending an
// event to every client and to the server's own listeners.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "sidecar/events/live_event_channel.h"

namespace kestrune::sidecar {

class WebSocketSession;

struct EventStreamSettings {
  // How often each client is sent {"type":"ping"}.
  std::chrono::milliseconds ping_interval{5000};
  // Events kept for "sync"; older ones are forgotten.
  std::size_t history_size = 500;
  // A client whose unsent messages would exceed either bound has them let go and is told to
  // resync instead.
  std::size_t queue_messages = 1024;
  std::size_t queue_bytes = 8 * 1024 * 1024;
};

// Told to a client whose resume point lies before the kept history (or in another run of the
// server): some events it missed are gone, so it reloads what it shows.
inline constexpr std::string_view resync_event_type = "resync";
// The resume point a client may name in the /ws upgrade; what it missed then comes before any
// live event.
inline constexpr std::string_view resume_query_parameter = "since";

class WebSocketHub final : public LiveEventChannel {
 public:
  using Message = std::shared_ptr<const std::string>;

  explicit WebSocketHub(EventStreamSettings settings = {});

  // Stamps the event with `ts` (ISO 8601, strictly increasing, so texts compare as times), keeps
  // it for resuming clients and queues it for every client. Safe from any thread; each client
  // gets the events in the order broadcast was called.
  void broadcast(nlohmann::json event) override;

  const EventStreamSettings& settings() const { return settings_; }

  void add_listener(EventListener listener) override;

  // What a client sends besides "ping", "pong" and "sync" goes to `handler`, on that client's
  // connection thread. Set before clients connect.
  using ClientMessageHandler = std::function<void(const nlohmann::json& message)>;
  void on_client_message(ClientMessageHandler handler);

 private:
  friend class WebSocketSession;
  struct KeptEvent {
    std::string ts;
    Message text;
  };
  // How events reach one session (its connection's executor); defined with the hub's code, so
  // that what includes this header does not see the network library.
  struct Outlet;
  struct Joined {
    std::shared_ptr<Outlet> outlet;
    // The newest kept event at the moment of joining (empty when none): everything after it
    // reaches the session live, so a resume replays only up to it.
    std::string after;
    // For a resume point given at joining: what the session must send before any live event.
    std::vector<Message> replay;
  };

  // With a non-empty `since`, the replay is taken under the same lock that registers the session,
  // so no event is both replayed and sent live, and none falls between the two.
  Joined join(const std::shared_ptr<WebSocketSession>& session, std::string_view since);
  void leave(const std::shared_ptr<Outlet>& outlet);
  // What a client resuming from `since` missed up to `until` (the newest event at its joining), oldest
  // first: the kept events stamped after `since`, led by a "resync" event when some it missed are
  // no longer kept. `since` is a time stamp this hub gave out, or milliseconds since the epoch as
  // decimal text; anything else counts as a point from before the history.
  std::vector<Message> missed_events(std::string_view since, std::string_view until);
  std::vector<Message> missed_events_locked(std::string_view since, std::string_view until);
  // The "resync" for a client whose queue was let go, stamped as the newest event: every event it
  // lost is stamped no later, so the reload it makes covers them.
  Message resync_message();
  std::string next_time_stamp();
  // Stamps, keeps and queues the event for every client; under the lock.
  void queue_for_clients(nlohmann::json& event);

  void client_message(const nlohmann::json& message);

  const EventStreamSettings settings_;
  std::mutex mutex_;
  ClientMessageHandler client_messages_;
  // Replaced whole when one is added, so a broadcast takes the list without copying it.
  std::shared_ptr<const std::vector<EventListener>> listeners_ =
      std::make_shared<std::vector<EventListener>>();
  std::unordered_map<const Outlet*, std::shared_ptr<Outlet>> outlets_;
  std::deque<KeptEvent> history_;
  // Every event stamped after this is still kept: at first the hub's start (what came before was
  // another run's), later the stamp of the newest event forgotten.
  std::string kept_after_;
  std::chrono::milliseconds last_stamp_{0};
};

}  // namespace kestrune::sidecar
