// Talking with the agent of a task, in the worktree of its latest run: each message runs the task's
// adapter once with the conversation so far, streamed as chat events; the chat can be paused,
// detached, or completed, which moves the task on to its review.
#pragma once

#include <vector>

#include "sidecar/http/route_table.h"
#include "sidecar/routes/route_context.h"

namespace kestrune::sidecar {

// Also takes the socket's chat:send messages (chat:subscribe and chat:unsubscribe need nothing:
// every client hears every event).
std::vector<Route> chat_routes(const RouteContext& context);

}  // namespace kestrune::sidecar
