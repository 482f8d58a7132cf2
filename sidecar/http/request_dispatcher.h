// Turns one request into its answer: Host and token checks, the page-token hand-over, API routes
// (with idempotent replays) and the static pages. Never throws.
#pragma once

#include <optional>

#include "sidecar/http/access_policy.h"
#include "sidecar/http/http_types.h"
#include "sidecar/http/idempotency.h"
#include "sidecar/http/route_table.h"
#include "sidecar/http/static_pages.h"
#include "sidecar/http/url.h"

namespace kestrune::sidecar {

inline constexpr std::string_view websocket_path = "/ws";

class RequestDispatcher {
 public:
  RequestDispatcher(const AccessPolicy& access, const RouteTable& routes, IdempotencyGuard& idempotency,
                    const StaticPages& pages)
      : access_(access), routes_(routes), idempotency_(idempotency), pages_(pages) {}

  HttpResponse respond(const HttpRequest& request) const;

  // Null when the WebSocket upgrade may go ahead, else the refusal to send instead.
  std::optional<HttpResponse> refuse_websocket(const HttpRequest& request) const;

 private:
  HttpResponse respond_checked(const HttpRequest& request) const;
  HttpResponse respond_api(const HttpRequest& request, const RequestTarget& target) const;
  std::optional<HttpResponse> hand_over_token(const HttpRequest& request, const RequestTarget& target) const;

  const AccessPolicy& access_;
  const RouteTable& routes_;
  IdempotencyGuard& idempotency_;
  const StaticPages& pages_;
};

}  // namespace kestrune::sidecar
