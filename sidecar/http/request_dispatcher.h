// Turns one request into its answer: Host, token and origin checks, the page-token hand-over, API
// routes (with idempotent replays) and the static pages. Never throws.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "sidecar/http/access_policy.h"
#include "sidecar/http/http_types.h"
#include "sidecar/http/idempotency.h"
#include "sidecar/http/route_table.h"
#include "sidecar/http/static_pages.h"
#include "sidecar/http/url.h"

namespace kestrune::sidecar {

inline constexpr std::string_view websocket_path = "/ws";

// What the checks of a request's head decided, before its body is read.
struct Admission {
  // Answer this and close: the body is never read.
  std::optional<HttpResponse> refusal;
  // The head carries valid credentials for this server.
  bool authenticated = false;
  // The most the body may hold.
  std::uint64_t body_limit = json_body_limit;
};

class RequestDispatcher {
 public:
  // `data_folder` is where the store keeps its data, whose free space a disk-full answer tells.
  RequestDispatcher(const AccessPolicy& access, const RouteTable& routes, IdempotencyGuard& idempotency,
                    const StaticPages& pages, std::filesystem::path data_folder)
      : access_(access),
        routes_(routes),
        idempotency_(idempotency),
        pages_(pages),
        data_folder_(std::move(data_folder)) {}

  // Host and credentials of a head whose body is still unread, and how large that body may be.
  Admission admit(const HttpRequest& head) const;

  HttpResponse respond(const HttpRequest& request) const;

  // Null when the WebSocket upgrade may go ahead, else the refusal to send instead.
  std::optional<HttpResponse> refuse_websocket(const HttpRequest& request) const;

 private:
  // Credentials, Origin and page key of an API request or a /ws upgrade; null when it may go on.
  std::optional<HttpResponse> refuse_api(const HttpRequest& request, bool websocket) const;
  HttpResponse respond_checked(const HttpRequest& request) const;
  HttpResponse respond_api(const HttpRequest& request, const RequestTarget& target) const;
  std::optional<HttpResponse> hand_over_token(const HttpRequest& request, const RequestTarget& target) const;
  // The answer to a request whose handling failed: 507 when the failure says the disk is full.
  HttpResponse failed(const HttpRequest& request, std::string_view failure) const;

  const AccessPolicy& access_;
  const RouteTable& routes_;
  IdempotencyGuard& idempotency_;
  const StaticPages& pages_;
  std::filesystem::path data_folder_;
};

}  // namespace kestrune::sidecar
