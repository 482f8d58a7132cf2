/*
 * Opens WebSocket connections through one libsoup session and passes what arrives on each to the
 * listener given for it. connect checks the address and starts an asynchronous handshake;
 * finish_handshake turns its result into a numbered Connection or a failure. From then on send and
 * close find the connection by its number, and libsoup's signals reach it through a raw pointer.
 * That is why a connection leaves the map only after its signal handlers have been disconnected.
 */
#include "shell/gtk/websocket_client.h"

#include <libsoup/soup.h>

#include <utility>
#include <vector>

namespace kestrune::shell::gtk {

// A handshake under way. It is answered once: by its own end, or by close_all when the shell ends
// first, after which the late end only cleans up.
struct WebSocketClient::Handshake {
  // Not owned, and it may dangle once answered is true, because the client's destructor marks the
  // handshakes under way as answered.
  WebSocketClient* client = nullptr;
  WebSocketListener on_message;
  WebSocketConnected on_connected;
  bool answered = false;
};

struct WebSocketClient::Connection {
  WebSocketClient* owner = nullptr;
  std::uint64_t id = 0;
  // One reference owned by this struct, taken over from the finished handshake and dropped in
  // release, not by a destructor.
  SoupWebsocketConnection* socket = nullptr;
  WebSocketListener listener;
  std::vector<gulong> handlers;

  void deliver(WebSocketMessage::Kind kind, std::string data) const {
    if (listener) listener(id, WebSocketMessage{kind, std::move(data)});
  }

  // Handlers go before the reference: they hold a raw pointer to this Connection, and the socket
  // may outlive the unref if libsoup still holds it. The socket is null afterwards, so the entry
  // must be erased next.
  void release() {
    for (const gulong handler : handlers) g_signal_handler_disconnect(socket, handler);
    handlers.clear();
    g_object_unref(socket);
    socket = nullptr;
  }
};

namespace {

// GLib may give null for empty bytes, which becomes an empty string. The size is passed on, so
// zero bytes inside a binary message survive.
std::string bytes_text(GBytes* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
  return data != nullptr ? std::string(data, size) : std::string();
}

void on_message(SoupWebsocketConnection*, gint type, GBytes* message, gpointer self) {
  static_cast<WebSocketClient::Connection*>(self)->deliver(
      type == SOUP_WEBSOCKET_DATA_TEXT ? WebSocketMessage::Kind::text : WebSocketMessage::Kind::binary,
      bytes_text(message));
}

void on_pong(SoupWebsocketConnection*, GBytes* message, gpointer self) {
  static_cast<WebSocketClient::Connection*>(self)->deliver(WebSocketMessage::Kind::pong, bytes_text(message));
}

}  // namespace

void WebSocketClient::on_closed(SoupWebsocketConnection* socket, gpointer self) {
  auto* closed = static_cast<Connection*>(self);
  const char* reason = soup_websocket_connection_get_close_data(socket);
  closed->deliver(WebSocketMessage::Kind::close, reason != nullptr ? reason : "");
  closed->owner->forget(closed->id);
}

// Runs for each handshake that connect started, also for cancelled ones, possibly after the client
// is gone.
void WebSocketClient::finish_handshake(GObject* source, GAsyncResult* result, gpointer data) {
  // Takes over the heap copy of the shared pointer that connect passed as user data, so each
  // return below frees it.
  const std::unique_ptr<std::shared_ptr<Handshake>> owned(static_cast<std::shared_ptr<Handshake>*>(data));
  const std::shared_ptr<Handshake> finished = *owned;
  GError* error = nullptr;
  SoupWebsocketConnection* socket =
      soup_session_websocket_connect_finish(SOUP_SESSION(source), result, &error);
  // close_all has already answered, so the client must not be touched here. A socket that opened
  // in spite of the cancellation is dropped.
  if (finished->answered) {
    if (socket != nullptr) g_object_unref(socket);
    g_clear_error(&error);
    return;
  }
  finished->answered = true;
  WebSocketClient& client = *finished->client;
  client.forget(finished);
  if (socket == nullptr) {
    // The message is copied first, since clearing the error frees it.
    const std::string reason = error != nullptr ? error->message : "unknown error";
    g_clear_error(&error);
    return finished->on_connected(failure("cannot open the WebSocket connection: " + reason));
  }
  auto opened = std::make_unique<Connection>();
  opened->owner = &client;
  opened->id = client.next_connection_++;
  opened->socket = socket;
  opened->listener = std::move(finished->on_message);
  // The handlers keep the Connection's heap address, which stays the same when the unique_ptr
  // moves into the map.
  opened->handlers = {g_signal_connect(socket, "message", G_CALLBACK(on_message), opened.get()),
                      g_signal_connect(socket, "pong", G_CALLBACK(on_pong), opened.get()),
                      g_signal_connect(socket, "closed", G_CALLBACK(on_closed), opened.get())};
  const std::uint64_t id = opened->id;
  // Stored before the answer, so that on_connected can already send on this number.
  client.connections_.emplace(id, std::move(opened));
  finished->on_connected(id);
}

WebSocketClient::WebSocketClient() = default;

// close_all must come first: it marks the handshakes under way as answered, so their late ends
// leave this object alone.
WebSocketClient::~WebSocketClient() {
  close_all();
  if (session_ != nullptr) g_object_unref(session_);
}

void WebSocketClient::connect(const std::string& url, WebSocketListener on_message,
                              WebSocketConnected on_connected) {
  GError* error = nullptr;
  GUri* uri = g_uri_parse(url.c_str(), G_URI_FLAGS_ENCODED, &error);
  if (uri == nullptr) {
    const std::string reason = error->message;
    g_clear_error(&error);
    return on_connected(failure("invalid WebSocket address " + url + ": " + reason));
  }
  const char* scheme = g_uri_get_scheme(uri);
  const bool websocket = g_ascii_strcasecmp(scheme, "ws") == 0 || g_ascii_strcasecmp(scheme, "wss") == 0;
  if (!websocket || g_uri_get_host(uri) == nullptr || *g_uri_get_host(uri) == '\0') {
    g_uri_unref(uri);
    return on_connected(
        failure("invalid WebSocket address " + url + ": expected ws:// or wss:// and a host"));
  }
  SoupMessage* request = soup_message_new_from_uri(SOUP_METHOD_GET, uri);
  g_uri_unref(uri);

  if (session_ == nullptr) session_ = soup_session_new();
  // close_all drops the cancellable, so a later connect makes a new one; a cancelled one would end
  // that handshake too.
  if (pending_ == nullptr) pending_ = g_cancellable_new();
  auto handshake =
      std::make_shared<Handshake>(Handshake{this, std::move(on_message), std::move(on_connected)});
  handshakes_.push_back(handshake);
  // The handshake has two holders: the list, through which close_all can answer it, and this heap
  // copy, which finish_handshake frees.
  soup_session_websocket_connect_async(session_, request, nullptr, nullptr, G_PRIORITY_DEFAULT, pending_,
                                       &WebSocketClient::finish_handshake,
                                       new std::shared_ptr<Handshake>(handshake));
  g_object_unref(request);
}

// Success means that libsoup has taken the message, not that the server has received it.
Result<void> WebSocketClient::send(std::uint64_t connection, const WebSocketMessage& message) {
  const auto found = connections_.find(connection);
  if (found == connections_.end()) return failure("no WebSocket connection " + std::to_string(connection));
  SoupWebsocketConnection* socket = found->second->socket;
  if (soup_websocket_connection_get_state(socket) != SOUP_WEBSOCKET_STATE_OPEN)
    return failure("WebSocket connection " + std::to_string(connection) + " is closing");
  switch (message.kind) {
    case WebSocketMessage::Kind::text:
    case WebSocketMessage::Kind::binary: {
      const bool text = message.kind == WebSocketMessage::Kind::text;
      // The check also refuses a zero byte, so the three bytes a, 0, b fail as text but can go as
      // binary.
      if (text && !g_utf8_validate_len(message.data.data(), message.data.size(), nullptr))
        return failure("a text message must be UTF-8");
      GBytes* bytes = g_bytes_new(message.data.data(), message.data.size());
      soup_websocket_connection_send_message(
          socket, text ? SOUP_WEBSOCKET_DATA_TEXT : SOUP_WEBSOCKET_DATA_BINARY, bytes);
      g_bytes_unref(bytes);
      return {};
    }
    // This only starts the closing handshake. The entry stays until on_closed runs, so the
    // listener still hears of the close, unlike after close().
    case WebSocketMessage::Kind::close:
      soup_websocket_connection_close(socket, SOUP_WEBSOCKET_CLOSE_NORMAL,
                                      message.data.empty() ? nullptr : message.data.c_str());
      return {};
    case WebSocketMessage::Kind::ping:
    case WebSocketMessage::Kind::pong:
      break;
  }
  return failure("ping and pong frames are sent by the connection itself");
}

void WebSocketClient::forget(std::uint64_t connection) {
  const auto found = connections_.find(connection);
  if (found == connections_.end()) return;
  found->second->release();
  connections_.erase(found);
}

void WebSocketClient::forget(const std::shared_ptr<Handshake>& handshake) {
  std::erase(handshakes_, handshake);
}

// forget disconnects the handlers straight after the close frame is requested, so the listener
// gets no close message. An unknown number is ignored.
void WebSocketClient::close(std::uint64_t connection) {
  const auto found = connections_.find(connection);
  if (found == connections_.end()) return;
  if (soup_websocket_connection_get_state(found->second->socket) == SOUP_WEBSOCKET_STATE_OPEN)
    soup_websocket_connection_close(found->second->socket, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
  forget(connection);
}

void WebSocketClient::close_all() {
  if (pending_ != nullptr) {
    g_cancellable_cancel(pending_);
    g_object_unref(pending_);
    pending_ = nullptr;
  }
  // The list is emptied before the callbacks run, so one that calls connect adds to a new list and
  // not to the one being walked.
  auto waiting = std::exchange(handshakes_, {});
  for (const auto& handshake : waiting) {
    handshake->answered = true;
    handshake->on_connected(failure("the application has ended"));
  }
  for (auto& [id, connection] : connections_) {
    if (soup_websocket_connection_get_state(connection->socket) == SOUP_WEBSOCKET_STATE_OPEN)
      soup_websocket_connection_close(connection->socket, SOUP_WEBSOCKET_CLOSE_GOING_AWAY, nullptr);
    // release rather than forget, because forget would erase from the map during this loop.
    connection->release();
  }
  connections_.clear();
}

}  // namespace kestrune::shell::gtk
