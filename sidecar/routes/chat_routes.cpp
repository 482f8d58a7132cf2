/*
 * Opens a task's chat to HTTP and to the socket, with one ChatRoom behind both. The handlers check
 * the task id and the message, then return the room's answer unchanged. The room is shared by the
 * route handlers and the socket handler, so it lives as long as one of them does.
 */
#include "sidecar/routes/chat_routes.h"

#include <memory>
#include <nlohmann/json.hpp>

#include "sidecar/chat/chat_room.h"
#include "sidecar/http/request_body.h"
#include "sidecar/http/websocket_hub.h"

namespace kestrune::sidecar {

namespace {

// Gives the trimmed message and treats a blank one as absent. Absent is an error just when
// required is set, so start may open a chat without text while send may not. The length limit is
// applied before trimming, so surrounding spaces count.
Checked<std::optional<std::string>> message_of(const ApiRequest& request, bool required) {
  auto body = json_object_body(request, !required);
  if (!body) return std::unexpected(body.error());
  auto message = text_field(*body, {"message"}, longest_chat_message);
  if (!message) return std::unexpected(message.error());
  if (*message && trimmed(**message).empty()) *message = std::nullopt;
  if (required && !*message) return std::unexpected(bad_request("message is required."));
  if (*message) *message = trimmed(**message);
  return *message;
}

}  // namespace

std::vector<Route> chat_routes(const RouteContext& context) {
  auto room = std::make_shared<ChatRoom>(context.database, context.events, context.runner, context.pipeline);
  context.events.on_client_message([room](const nlohmann::json& message) { room->socket_message(message); });
  // Makes a handler for one fixed status. Room and status are copied into it because it runs after
  // this call has returned.
  auto status_route = [room](std::string status) {
    return [room, status](const ApiRequest& request) -> Result<ApiResponse> {
      auto id = id_parameter(request, "taskId");
      if (!id) return id.error();
      return room->set_status(*id, status);
    };
  };
  return {
      {HttpMethod::post, "/api/chat/:taskId/start",
       [room](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "taskId");
         if (!id) return id.error();
         auto message = message_of(request, false);
         if (!message) return message.error();
         return room->start(*id, *message);
       }},
      {HttpMethod::post, "/api/chat/:taskId/send",
       [room](const ApiRequest& request) -> Result<ApiResponse> {
         auto id = id_parameter(request, "taskId");
         if (!id) return id.error();
         auto message = message_of(request, true);
         if (!message) return message.error();
         // With required set, message_of gives either an error or a text, so the inner optional
         // holds a value here.
         return room->send(*id, **message);
       }},
      {HttpMethod::post, "/api/chat/:taskId/pause", status_route("paused")},
      {HttpMethod::post, "/api/chat/:taskId/detach", status_route("detached")},
      {HttpMethod::post, "/api/chat/:taskId/complete", status_route("completed")},
  };
}

}  // namespace kestrune::sidecar
