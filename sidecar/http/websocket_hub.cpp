#include "sidecar/http/websocket_hub.h"

#include <nlohmann/json.hpp>
#include <vector>

#include "sidecar/http/api_message.h"
#include "sidecar/http/websocket_session.h"

namespace kestrune::sidecar {

void WebSocketHub::broadcast(const nlohmann::json& event) {
  auto text = std::make_shared<const std::string>(dump_json(event));
  std::vector<std::shared_ptr<WebSocketSession>> recipients;
  {
    std::lock_guard lock(mutex_);
    recipients.reserve(sessions_.size());
    for (const auto& [address, session] : sessions_) {
      if (auto alive = session.lock()) recipients.push_back(std::move(alive));
    }
  }
  for (const auto& session : recipients) session->send(text);
}

void WebSocketHub::join(const std::shared_ptr<WebSocketSession>& session) {
  std::lock_guard lock(mutex_);
  sessions_.emplace(session.get(), session);
}

void WebSocketHub::leave(const WebSocketSession* session) {
  std::lock_guard lock(mutex_);
  sessions_.erase(session);
}

}  // namespace kestrune::sidecar
