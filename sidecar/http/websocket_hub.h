// The connected /ws clients, and sending an event to all of them.
#pragma once

#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <unordered_map>

namespace kestrune::sidecar {

class WebSocketSession;

class WebSocketHub {
 public:
  // Safe from any thread; each client gets the event in the order broadcast was called.
  void broadcast(const nlohmann::json& event);

 private:
  friend class WebSocketSession;
  void join(const std::shared_ptr<WebSocketSession>& session);
  void leave(const WebSocketSession* session);

  std::mutex mutex_;
  std::unordered_map<const WebSocketSession*, std::weak_ptr<WebSocketSession>> sessions_;
};

}  // namespace kestrune::sidecar
