#include "sidecar/http/websocket_hub.h"

#include <algorithm>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/post.hpp>
#include <charconv>
#include <nlohmann/json.hpp>

#include "sidecar/http/api_message.h"
#include "sidecar/http/websocket_session.h"
#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

// The hub never owns a session: a session may only end on its own connection's thread, while
// that thread's executor still exists, and it closes its outlet as it ends, so nothing is posted
// to an executor that has gone.
struct WebSocketHub::Outlet {
  std::mutex mutex;
  bool open = true;
  boost::asio::any_io_executor executor;
  std::weak_ptr<WebSocketSession> session;
};

namespace {

// "2025-03-01T09:30:00.000Z", the only form next_time_stamp makes.
bool is_own_time_stamp(std::string_view text) {
  constexpr std::string_view pattern = "dddd-dd-ddTdd:dd:dd.dddZ";
  if (text.size() != pattern.size()) return false;
  for (std::size_t index = 0; index < pattern.size(); ++index) {
    bool fits =
        pattern[index] == 'd' ? text[index] >= '0' && text[index] <= '9' : text[index] == pattern[index];
    if (!fits) return false;
  }
  return true;
}

// The resume point in the hub's own form, or empty when it is neither form the hub knows.
std::string normalised_time_stamp(std::string_view since) {
  if (is_own_time_stamp(since)) return std::string(since);
  std::int64_t milliseconds = 0;
  auto [end, error] = std::from_chars(since.data(), since.data() + since.size(), milliseconds);
  if (since.empty() || error != std::errc() || end != since.data() + since.size() || milliseconds < 0)
    return {};
  return iso8601(std::chrono::system_clock::time_point(std::chrono::milliseconds(milliseconds)));
}

}  // namespace

WebSocketHub::WebSocketHub(EventStreamSettings settings)
    : settings_(settings),
      // Events get later stamps than the start, so a client resuming from it misses none of them.
      last_stamp_(std::chrono::duration_cast<std::chrono::milliseconds>(
          std::chrono::system_clock::now().time_since_epoch())) {
  kept_after_ = iso8601(std::chrono::system_clock::time_point(last_stamp_));
}

std::string WebSocketHub::next_time_stamp() {
  auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  // Two events in one millisecond still get different stamps, so a resume point names one event.
  last_stamp_ = std::max(now, last_stamp_ + std::chrono::milliseconds(1));
  return iso8601(std::chrono::system_clock::time_point(last_stamp_));
}

void WebSocketHub::on_client_message(ClientMessageHandler handler) {
  std::lock_guard lock(mutex_);
  client_messages_ = std::move(handler);
}

void WebSocketHub::client_message(const nlohmann::json& message) {
  ClientMessageHandler handler;
  {
    std::lock_guard lock(mutex_);
    handler = client_messages_;
  }
  if (handler) handler(message);
}

void WebSocketHub::add_listener(EventListener listener) {
  std::lock_guard lock(mutex_);
  auto listeners = std::make_shared<std::vector<EventListener>>(*listeners_);
  listeners->push_back(std::move(listener));
  listeners_ = std::move(listeners);
}

void WebSocketHub::broadcast(nlohmann::json event) {
  std::shared_ptr<const std::vector<EventListener>> listeners;
  {
    std::lock_guard lock(mutex_);
    listeners = listeners_;
    queue_for_clients(event);
  }
  for (const EventListener& listener : *listeners) listener(event);
}

void WebSocketHub::queue_for_clients(nlohmann::json& event) {
  std::string ts = next_time_stamp();
  event["ts"] = ts;
  Message text = std::make_shared<const std::string>(dump_json(event));
  history_.push_back({std::move(ts), text});
  while (history_.size() > settings_.history_size) {
    kept_after_ = std::move(history_.front().ts);
    history_.pop_front();
  }
  // Queued under the lock, so two broadcasts cannot reach one client in the other order.
  for (const auto& [address, outlet] : outlets_) {
    std::lock_guard open(outlet->mutex);
    if (!outlet->open) continue;
    boost::asio::post(outlet->executor, [session = outlet->session, text] {
      if (auto alive = session.lock()) alive->enqueue(text);
    });
  }
}

WebSocketHub::Joined WebSocketHub::join(const std::shared_ptr<WebSocketSession>& session,
                                        std::string_view since) {
  auto outlet = std::make_shared<Outlet>();
  outlet->executor = session->stream_.get_executor();
  outlet->session = session;
  std::lock_guard lock(mutex_);
  outlets_.emplace(outlet.get(), outlet);
  Joined joined{outlet, history_.empty() ? std::string() : history_.back().ts, {}};
  if (!since.empty()) joined.replay = missed_events_locked(since, joined.after);
  return joined;
}

void WebSocketHub::leave(const std::shared_ptr<Outlet>& outlet) {
  {
    std::lock_guard closing(outlet->mutex);
    outlet->open = false;
  }
  std::lock_guard lock(mutex_);
  outlets_.erase(outlet.get());
}

std::vector<WebSocketHub::Message> WebSocketHub::missed_events(std::string_view since,
                                                               std::string_view until) {
  std::lock_guard lock(mutex_);
  return missed_events_locked(since, until);
}

WebSocketHub::Message WebSocketHub::resync_message() {
  std::lock_guard lock(mutex_);
  const std::string& newest = history_.empty() ? kept_after_ : history_.back().ts;
  return std::make_shared<const std::string>(dump_json({{"type", resync_event_type}, {"ts", newest}}));
}

std::vector<WebSocketHub::Message> WebSocketHub::missed_events_locked(std::string_view since,
                                                                      std::string_view until) {
  std::string from = normalised_time_stamp(since);
  std::vector<Message> events;
  if (from.empty() || from < kept_after_) {
    // Stamped as the start of the history, which becomes the client's resume point: the next
    // resume then asks only for what is still kept.
    events.push_back(
        std::make_shared<const std::string>(dump_json({{"type", resync_event_type}, {"ts", kept_after_}})));
  }
  for (const KeptEvent& kept : history_) {
    if (kept.ts > from && kept.ts <= until) events.push_back(kept.text);
  }
  return events;
}

}  // namespace kestrune::sidecar
