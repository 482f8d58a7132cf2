/*
 * Compiles each pattern once into segments, so that find only compares them with the decoded
 * segments of a request. add rejects routes that would be indistinguishable, which lets find
 * choose a single best match by literal segments alone. Lookup is a linear scan over routes_.
 */
#include "sidecar/http/route_table.h"

#include <algorithm>
#include <set>

namespace kestrune::sidecar {

namespace {

// Ignores parameter names: "/a/:id" and "/a/:name" match the same paths and count as one shape.
bool same_shape(const auto& left, const auto& right) {
  return std::ranges::equal(left, right, [](const auto& a, const auto& b) {
    return a.is_parameter == b.is_parameter && (a.is_parameter || a.text == b.text);
  });
}

}  // namespace

Result<void> RouteTable::add(Route route) {
  const std::string& pattern = route.pattern;
  if (!pattern.starts_with('/')) return failure("Route pattern '" + pattern + "' does not start with '/'");
  if (!route.handler) return failure("Route " + pattern + " has no handler");

  std::vector<Segment> segments;
  std::set<std::string, std::less<>> names;
  std::string_view rest = std::string_view(pattern).substr(1);
  for (;;) {
    std::size_t slash = rest.find('/');
    std::string_view segment_text = rest.substr(0, slash);
    if (segment_text.starts_with(':')) {
      std::string_view name = segment_text.substr(1);
      if (name.empty()) return failure("Route pattern '" + pattern + "' has a parameter without a name");
      if (!names.emplace(name).second)
        return failure("Route pattern '" + pattern + "' repeats :" + std::string(name));
      segments.push_back({std::string(name), true});
    } else {
      // An empty piece is kept as a literal, so "/a/" compiles to "a" and "" and does not match
      // "/a".
      segments.push_back({std::string(segment_text), false});
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }

  for (const CompiledRoute& existing : routes_) {
    if (existing.route.method == route.method && same_shape(existing.segments, segments)) {
      return failure("Route " + std::string(method_name(route.method)) + " " + pattern +
                     " is already registered");
    }
  }
  // `pattern` refers into `route`, so it must not be used after this move.
  routes_.push_back({std::move(route), std::move(segments)});
  return {};
}

// Stops at the first failure; routes added before it stay registered.
Result<void> RouteTable::add(std::vector<Route> routes) {
  for (Route& route : routes) {
    if (auto added = add(std::move(route)); !added) return added;
  }
  return {};
}

bool RouteTable::matches(const CompiledRoute& candidate, const std::vector<std::string>& segments) {
  return std::ranges::equal(candidate.segments, segments,
                            [](const Segment& pattern, const std::string& segment) {
                              // A parameter needs text: "/a/:id" does not match "/a/".
                              return pattern.is_parameter ? !segment.empty() : pattern.text == segment;
                            });
}

// Both routes must have matched the same request, so their lengths are equal. For "/a/b", "/a/:x"
// beats "/:y/b" because its first segment is literal.
bool RouteTable::more_specific(const CompiledRoute& candidate, const CompiledRoute& current) {
  for (std::size_t index = 0; index < candidate.segments.size(); ++index) {
    bool candidate_literal = !candidate.segments[index].is_parameter;
    bool current_literal = !current.segments[index].is_parameter;
    if (candidate_literal != current_literal) return candidate_literal;
  }
  return false;
}

RouteMatch RouteTable::find(HttpMethod method, const std::vector<std::string>& segments) const {
  RouteMatch match;
  const CompiledRoute* best = nullptr;
  for (const CompiledRoute& candidate : routes_) {
    if (!matches(candidate, segments)) continue;
    // Set before the method is compared, so that a caller can tell a wrong method from an unknown
    // path.
    match.path_known = true;
    if (candidate.route.method != method) continue;
    if (best == nullptr || more_specific(candidate, *best)) best = &candidate;
  }
  if (best == nullptr) return match;
  // Points into routes_, so a later add may invalidate it.
  match.route = &best->route;
  for (std::size_t index = 0; index < segments.size(); ++index) {
    if (best->segments[index].is_parameter)
      match.path_parameters.emplace(best->segments[index].text, segments[index]);
  }
  return match;
}

}  // namespace kestrune::sidecar
