/*
 * Judges a request in a fixed order: Host first, then, for /api and /ws, credentials, Origin and
 * page key, then route, body type and handler. Before the body is read, admit judges the head;
 * respond later runs the checks again on the full request and does not rely on admit's result.
 * refuse_api is the gate that admit, respond_checked and refuse_websocket share. Other paths pass
 * through hand_over_token to the static pages without a credential check. Handler failures and
 * exceptions meet in failed, which picks 500 or 507.
 */
#include "sidecar/http/request_dispatcher.h"

#include <algorithm>
#include <cctype>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "sidecar/http/http_responses.h"
#include "sidecar/store/disk_full.h"

namespace kestrune::sidecar {

namespace http = boost::beast::http;

namespace {

constexpr std::size_t longest_idempotency_key = 255;

// The slash in the prefix matters: "/api" and "/api/x" are API paths, while "/apiary" is served as
// a page.
bool is_api_path(std::string_view path) { return path == "/api" || path.starts_with("/api/"); }

// Decides three things at once: which cookie requests need a page key, which bodies must have an
// accepted type, and where an Idempotency-Key counts.
bool request_changes_state(http::verb method) {
  return method == http::verb::post || method == http::verb::put || method == http::verb::patch ||
         method == http::verb::delete_;
}

HttpMethod api_method_of(http::verb method) {
  switch (method) {
    case http::verb::get:
      return HttpMethod::get;
    case http::verb::post:
      return HttpMethod::post;
    case http::verb::put:
      return HttpMethod::put;
    case http::verb::patch:
      return HttpMethod::patch;
    case http::verb::delete_:
      return HttpMethod::delete_;
    // HEAD, OPTIONS and the rest share one value, so on a known API path they get 405 unless a
    // route is registered for `other`.
    default:
      return HttpMethod::other;
  }
}

// The handler's view of the request; it points into `request`, which outlives the handler's call.
ApiRequest api_request_of(const HttpRequest& request, std::string_view path, PathParameters path_parameters,
                          QueryValues query) {
  // The empty braces stand for the headers, which the loop below fills in the order received,
  // repeated fields included.
  ApiRequest api_request{api_method_of(request.method()),
                         path,
                         std::move(path_parameters),
                         std::move(query),
                         {},
                         request.body()};
  for (const auto& field : request) api_request.headers.push_back({field.name_string(), field.value()});
  return api_request;
}

bool valid_idempotency_key(std::string_view key) {
  if (key.empty() || key.size() > longest_idempotency_key) return false;
  // Allows 0x21 to 0x7e. Bytes from 0x80 up fail whether char is signed (negative, so below ' ')
  // or unsigned (above 0x7f).
  return std::ranges::all_of(key, [](char c) { return c > ' ' && c < 0x7f; });
}

HttpResponse forbidden_host(const HttpRequest& request) {
  return api_error_response(
      request, 403, "FORBIDDEN_HOST",
      "This server only answers requests addressed to its own loopback address and port.");
}

HttpResponse unauthorized(const HttpRequest& request) {
  HttpResponse response = api_error_response(
      request, 401, "UNAUTHORIZED",
      "This request needs the internal token, as a bearer credential or the session cookie.");
  response.set(http::field::www_authenticate, "Bearer");
  return response;
}

HttpResponse cross_site(const HttpRequest& request, std::string_view message) {
  return api_error_response(request, 403, "CSRF_REJECTED", message);
}

HttpResponse malformed_address(const HttpRequest& request) {
  return api_error_response(request, 400, "BAD_REQUEST",
                            "The request address has a malformed percent-encoding.");
}

// Reduces a Content-Type to its bare type for comparison: " Application/JSON ; charset=utf-8"
// becomes "application/json". Without a ';', find gives npos and substr keeps the whole value.
std::string dispatch_media_type_of(std::string_view content_type) {
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  std::string lowered(type);
  // Taken as unsigned char because tolower is undefined for negative values other than EOF.
  std::ranges::transform(lowered, lowered.begin(),
                         [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lowered;
}

// Changes carry JSON (or, where the route takes it, the multipart image form). Refusing every
// other body type keeps out the "simple" cross-site posts a form can send without a preflight.
bool body_type_accepted(const HttpRequest& request, const Route& route) {
  auto content_type = request.find(http::field::content_type);
  // A change without a Content-Type passes only when it has no body, as a plain DELETE does. Once
  // the header is there its type is checked, even if the body is empty.
  if (content_type == request.end()) return request.body().empty();
  std::string type = dispatch_media_type_of(content_type->value());
  return type == "application/json" || (route.takes_image_form && type == "multipart/form-data");
}

// Turns whatever the handler throws into a failure, so that idempotency_.run sees a Result from
// its callback and not a handler's exception.
Result<ApiResponse> call_handler(const RouteHandler& handler, const ApiRequest& request) {
  try {
    return handler(request);
  } catch (const std::exception& error) {
    return failure(std::string("Internal error: ") + error.what());
  } catch (...) {
    return failure("Internal error");
  }
}

// The page key of a request: the header, or for the event stream the query parameter.
std::optional<std::string> page_key_of(const HttpRequest& request, bool websocket) {
  // Browsers cannot add a header of their own to a WebSocket upgrade, which is why that case reads
  // the query instead.
  if (!websocket) {
    auto header = request.find(page_key_header);
    if (header == request.end()) return std::nullopt;
    return std::string(header->value());
  }
  RequestTarget target = split_target(request.target());
  if (!target.query) return std::nullopt;
  for (const QueryParameter& parameter : split_query(*target.query)) {
    // The first parameter with a value whose decoded name fits decides. A name that does not
    // decode compares unequal and is passed over; a value that does not decode yields no key,
    // which refuse_api rejects.
    if (parameter.has_value && percent_decode(parameter.raw_name, true) == page_key_query_parameter)
      return percent_decode(parameter.raw_value, true);
  }
  return std::nullopt;
}

}  // namespace

Admission RequestDispatcher::admit(const HttpRequest& head) const {
  Admission admission;
  if (!access_.host_allowed(head)) {
    admission.refusal = forbidden_host(head);
    return admission;
  }
  RequestTarget target = split_target(head.target());
  if (is_api_path(target.path) || target.path == websocket_path) {
    // Even a /ws head is judged as an ordinary request here; the page key of an upgrade is
    // demanded by refuse_websocket.
    admission.refusal = refuse_api(head, false);
    // The limit depends on the route, so the route is looked up already at this point. A malformed
    // path or one without a route for the method keeps the default json_body_limit, 1024 * 1024
    // bytes.
    if (auto segments = decode_path_segments(target.path)) {
      RouteMatch match = routes_.find(api_method_of(head.method()), *segments);
      if (match.route != nullptr) admission.body_limit = match.route->body_limit;
    }
  } else {
    // Pages are only read.
    admission.body_limit = 0;
  }
  // Asked separately because a page request has no refusal even when it carries no credentials.
  admission.authenticated = !admission.refusal && access_.has_credentials(head);
  return admission;
}

// The order decides the answer: missing credentials give 401 before Origin is looked at, and a
// wrong Origin gives 403 before the page key is.
std::optional<HttpResponse> RequestDispatcher::refuse_api(const HttpRequest& request, bool websocket) const {
  Credential credential = access_.credential_of(request);
  if (credential == Credential::none) return unauthorized(request);
  if (!access_.origin_allowed(request)) {
    return cross_site(request,
                      "This server only answers its own pages; the request came from another origin.");
  }
  // A form or script of another local page sends the cookie too (browsers do not tell ports apart),
  // but it cannot read the page key out of this server's index page.
  if (credential == Credential::cookie && (websocket || request_changes_state(request.method()))) {
    auto key = page_key_of(request, websocket);
    // An Origin header must be present here, not merely be unobjectionable, and the key must match
    // as well; either one missing refuses the request.
    if (!access_.has_origin(request) || !key || !access_.page_key_matches(*key)) {
      return cross_site(request, "This change must come from the page this server served.");
    }
  }
  return std::nullopt;
}

// Catches what is thrown outside a handler, such as in routing or page serving; call_handler has
// already converted a handler's own exceptions. Both kinds reach failed as text, so a full disk
// gets the same answer either way.
HttpResponse RequestDispatcher::respond(const HttpRequest& request) const {
  try {
    return respond_checked(request);
  } catch (const std::exception& error) {
    return failed(request, std::string("Internal error: ") + error.what());
  }
}

HttpResponse RequestDispatcher::failed(const HttpRequest& request, std::string_view failure) const {
  if (!says_disk_full(failure)) return api_error_response(request, 500, "INTERNAL_ERROR", failure);
  auto free = free_bytes(data_folder_);
  nlohmann::json body{{"error", disk_full_message},
                      {"code", "DISK_FULL"},
                      {"freeBytes", free ? nlohmann::json(*free) : nlohmann::json()}};
  return to_http_response(request, ApiResponse::json(body, 507));
}

std::optional<HttpResponse> RequestDispatcher::refuse_websocket(const HttpRequest& request) const {
  if (!access_.host_allowed(request)) return forbidden_host(request);
  return refuse_api(request, true);
}

HttpResponse RequestDispatcher::respond_checked(const HttpRequest& request) const {
  RequestTarget target = split_target(request.target());
  // Must stay ahead of everything below: hand_over_token builds its redirect from this Host
  // header.
  if (!access_.host_allowed(request)) return forbidden_host(request);
  if (is_api_path(target.path) || target.path == websocket_path) {
    if (auto refusal = refuse_api(request, false)) return std::move(*refusal);
    if (target.path == websocket_path) {
      // An upgrade is judged through refuse_websocket, so a request for /ws that gets this far is
      // answered as a plain one, and only after its credentials have passed.
      return api_error_response(request, 426, "UPGRADE_REQUIRED",
                                "This address only accepts WebSocket upgrades.");
    }
    return respond_api(request, target);
  }
  if (auto redirect = hand_over_token(request, target)) return std::move(*redirect);
  return pages_.respond(request, target.path);
}

HttpResponse RequestDispatcher::respond_api(const HttpRequest& request, const RequestTarget& target) const {
  auto segments = decode_path_segments(target.path);
  auto query = target.query ? decode_query(*target.query) : QueryValues{};
  // An absent query counts as empty values, not as an error; only a path or query that fails to
  // decode ends here.
  if (!segments || !query) return malformed_address(request);

  RouteMatch match = routes_.find(api_method_of(request.method()), *segments);
  if (match.route == nullptr) {
    // 405 means that some route has this path for another method, 404 that none has it at all.
    if (match.path_known) {
      return api_error_response(
          request, 405, "METHOD_NOT_ALLOWED",
          "Method not allowed: " + std::string(request.method_string()) + " " + std::string(target.path));
    }
    return api_error_response(request, 404, "NOT_FOUND", "Not found: " + std::string(target.path));
  }

  // Comes after the route lookup because only the route knows whether it takes the image form.
  if (request_changes_state(request.method()) && !body_type_accepted(request, *match.route)) {
    return api_error_response(request, 415, "UNSUPPORTED_MEDIA_TYPE",
                              "Request bodies must be JSON (Content-Type: application/json).");
  }

  ApiRequest api_request =
      api_request_of(request, target.path, std::move(match.path_parameters), std::move(*query));
  // Captures api_request by reference, so the reservation set on it further down is visible to the
  // handler when apply runs.
  auto apply = [&] { return call_handler(match.route->handler, api_request); };

  Result<ApiResponse> answer;
  auto key = request.find("Idempotency-Key");
  // On a read the header is ignored, not validated, and the handler runs directly.
  if (key != request.end() && request_changes_state(request.method())) {
    if (!valid_idempotency_key(key->value())) {
      return api_error_response(request, 400, "INVALID_IDEMPOTENCY_KEY",
                                "Idempotency-Key must be 1 to 255 visible ASCII characters.");
    }
    // Decoded, so that another spelling of the path is the same scope and cannot replay elsewhere.
    std::string path = canonical_path(*segments);
    // Gives for example "POST /api/projects", so one key used with two methods or two paths
    // belongs to two scopes.
    std::string scope = std::string(request.method_string()) + " " + path;
    answer = idempotency_.run(scope, key->value(),
                              request_fingerprint(request.method_string(), path, request.body()),
                              [&](const IdempotencyReservation& reservation) {
                                // The handler gets a pointer to the reservation, which run lends
                                // for the callback; it has to be set before apply.
                                api_request.idempotency = &reservation;
                                return apply();
                              });
  } else {
    answer = apply();
  }
  if (!answer) return failed(request, answer.error());
  return to_http_response(request, std::move(*answer));
}

// A page opened with ?_dt=<token> gets the session cookie and is sent on to the same address
// without the token, so it stays out of the address bar and the history.
std::optional<HttpResponse> RequestDispatcher::hand_over_token(const HttpRequest& request,
                                                               const RequestTarget& target) const {
  if (!target.query) return std::nullopt;
  // Two flags, because a wrong token is stripped by the redirect too but earns no cookie. With
  // several tokens, one match is enough.
  bool carries_token = false;
  bool token_valid = false;
  std::vector<QueryParameter> kept;
  for (const QueryParameter& parameter : split_query(*target.query)) {
    if (percent_decode(parameter.raw_name, true) != token_query_parameter) {
      kept.push_back(parameter);
      continue;
    }
    carries_token = true;
    auto value = percent_decode(parameter.raw_value, true);
    token_valid = token_valid || (parameter.has_value && value && access_.token_matches(*value));
  }
  // This also ends the redirect: the address sent below has no token left, so the follow-up
  // request stops here and gets its page.
  if (!carries_token) return std::nullopt;

  // Absolute, on the already checked Host: a path such as "//elsewhere" cannot turn it into a
  // redirect to another site.
  std::string location = "http://" + std::string(request[http::field::host]) + std::string(target.path);
  // "/a?x=1&_dt=abc&y=2" keeps x=1 and y=2 in their order; if the token was the only parameter,
  // the '?' goes as well.
  if (!kept.empty()) location += "?" + join_query(kept);

  HttpResponse response = make_response(request, 303, "text/plain; charset=utf-8", "");
  response.set(http::field::location, location);
  // Keeps the answer, which may set the session cookie, out of caches; the next header keeps the
  // token's address out of Referer.
  response.set(http::field::cache_control, "no-store");
  response.set("Referrer-Policy", "no-referrer");
  if (token_valid) response.set(http::field::set_cookie, access_.session_cookie_header());
  return response;
}

}  // namespace kestrune::sidecar
