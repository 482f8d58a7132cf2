// The WebSocket client that pages reach through the shell, made with libsoup on the GTK main
// thread. Every operation, and every call of a listener, happens on that thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "shell/window_shell.h"

typedef struct _SoupSession SoupSession;
typedef struct _SoupWebsocketConnection SoupWebsocketConnection;
typedef struct _GCancellable GCancellable;
typedef struct _GObject GObject;
typedef struct _GAsyncResult GAsyncResult;
typedef void* gpointer;

namespace kestrune::shell::gtk {

class WebSocketClient {
 public:
  WebSocketClient();
  ~WebSocketClient();
  WebSocketClient(const WebSocketClient&) = delete;
  WebSocketClient& operator=(const WebSocketClient&) = delete;

  // Answers with the new connection's number once the handshake is done, or with why it failed.
  void connect(const std::string& url, WebSocketListener on_message, WebSocketConnected on_connected);
  // Text, binary and close messages; ping and pong frames are the connection's own business.
  Result<void> send(std::uint64_t connection, const WebSocketMessage& message);
  // Closes one connection ("going away"); nothing more is delivered from it.
  void close(std::uint64_t connection);
  // Closes every connection and gives up the handshakes under way.
  void close_all();

  struct Connection;
  struct Handshake;

 private:
  static void finish_handshake(GObject* source, GAsyncResult* result, gpointer data);
  static void on_closed(SoupWebsocketConnection* socket, gpointer self);
  void forget(std::uint64_t connection);
  void forget(const std::shared_ptr<Handshake>& handshake);

  SoupSession* session_ = nullptr;
  GCancellable* pending_ = nullptr;
  std::uint64_t next_connection_ = 1;
  std::vector<std::shared_ptr<Handshake>> handshakes_;
  std::map<std::uint64_t, std::unique_ptr<Connection>> connections_;
};

}  // namespace kestrune::shell::gtk
