// The API's routes: method, path pattern and handler, looked up per request.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "sidecar/http/api_message.h"

namespace kestrune::sidecar {

// A failure becomes a 500 ApiError carrying its text; refusals a handler means (400, 404, ...)
// are ordinary answers made with ApiResponse::error.
using RouteHandler = std::function<Result<ApiResponse>(const ApiRequest&)>;

// The largest body a route reads: ample for JSON fields, while an image form needs room for its
// attachments (Base64 inside JSON, from the host, is a third larger than the images).
inline constexpr std::uint64_t json_body_limit = 1024 * 1024;
inline constexpr std::uint64_t image_form_body_limit = 32 * 1024 * 1024;

struct Route {
  HttpMethod method;
  // Segments separated by '/'; a segment ":name" matches any one segment and is handed over
  // decoded as path_parameters["name"]. Example: "/api/projects/:id/files".
  std::string pattern;
  RouteHandler handler;
  // Besides JSON, the body may be the multipart image form a browser sends with attachments.
  bool takes_image_form = false;
  // A larger body is refused before it is read.
  std::uint64_t body_limit = json_body_limit;
};

struct RouteMatch {
  const Route* route = nullptr;  // null when nothing matched
  bool path_known = false;       // a route has this path, though for another method
  PathParameters path_parameters;
};

class RouteTable {
 public:
  // Refuses malformed patterns and a second route with the same method and pattern shape.
  Result<void> add(Route route);
  Result<void> add(std::vector<Route> routes);

  // Where patterns overlap, a literal segment wins over a ":name" one, leftmost first.
  RouteMatch find(HttpMethod method, const std::vector<std::string>& segments) const;

 private:
  struct Segment {
    std::string text;  // the literal, or the parameter name
    bool is_parameter = false;
  };
  struct CompiledRoute {
    Route route;
    std::vector<Segment> segments;
  };

  static bool matches(const CompiledRoute& candidate, const std::vector<std::string>& segments);
  static bool more_specific(const CompiledRoute& candidate, const CompiledRoute& current);

  std::vector<CompiledRoute> routes_;
};

}  // namespace kestrune::sidecar
