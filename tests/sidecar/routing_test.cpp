// Route patterns and target decoding.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sidecar/http/route_table.h"
#include "sidecar/http/url.h"

namespace kestrune::sidecar {
namespace {

namespace http = boost::beast::http;

// The handler answers with its own name as JSON, so the body is the name in quotes and tells which
// route was chosen.
RouteHandler answering(std::string name) {
  return [name](const ApiRequest&) -> Result<ApiResponse> { return ApiResponse::json(name); };
}

// Runs the matched handler to learn its name. Without a route the result is an empty string, which
// no handler's body can equal because of the quotes.
std::string handler_name(const RouteMatch& match) {
  if (match.route == nullptr) return "";
  HttpRequest message;
  return match.route->handler(ApiRequest{message, "", {}, {}})->body;
}

// Throws when the path cannot be decoded, so it is meant for well-formed test paths.
std::vector<std::string> segments(std::string_view path) { return decode_path_segments(path).value(); }

TEST(RouteTable, FindsTheMostLiteralRouteAndItsParameters) {
  RouteTable table;
  ASSERT_TRUE(table.add({
      {http::verb::get, "/api/goals", answering("list")},
      {http::verb::get, "/api/goals/:id", answering("one")},
      {http::verb::get, "/api/goals/active", answering("active")},
      {http::verb::delete_, "/api/goals/:id", answering("delete")},
      {http::verb::get, "/api/goals/:id/tasks/:task", answering("task")},
  }));
  struct Case {
    http::verb method;
    const char* path;
    const char* handler;  // "" when nothing matches
    // Tells a known path with the wrong method apart from an unknown path.
    bool path_known;
    PathParameters parameters;
  };
  // A literal segment beats a parameter, but just within the same method: DELETE on "active" has
  // no literal route and falls back to ":id". "a%2Fb" stays one segment because decoding comes
  // after splitting. A trailing slash or an empty segment matches nothing.
  const Case cases[] = {
      {http::verb::get, "/api/goals", "\"list\"", true, {}},
      {http::verb::get, "/api/goals/g1", "\"one\"", true, {{"id", "g1"}}},
      {http::verb::get, "/api/goals/active", "\"active\"", true, {}},
      {http::verb::delete_, "/api/goals/active", "\"delete\"", true, {{"id", "active"}}},
      {http::verb::get, "/api/goals/a%2Fb/tasks/t%201", "\"task\"", true, {{"id", "a/b"}, {"task", "t 1"}}},
      {http::verb::post, "/api/goals", "", true, {}},
      {http::verb::get, "/api/goals/", "", false, {}},
      {http::verb::get, "/api/goals//tasks/t", "", false, {}},
      {http::verb::get, "/api/other", "", false, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(http::to_string(test.method)) + " " + test.path);
    RouteMatch match = table.find(test.method, segments(test.path));
    EXPECT_EQ(handler_name(match), test.handler);
    EXPECT_EQ(match.path_known, test.path_known);
    EXPECT_EQ(match.path_parameters, test.parameters);
  }
}

TEST(RouteTable, RefusesMalformedAndDuplicateRoutes) {
  RouteTable table;
  ASSERT_TRUE(table.add({http::verb::get, "/api/items/:id", answering("one")}));
  // Parameter names do not tell routes apart: ":other" has the same shape as the ":id" already
  // added, so for the same method it is a duplicate.
  const std::pair<Route, const char*> refused[] = {
      {{http::verb::get, "api/items", answering("x")}, "no leading slash"},
      {{http::verb::get, "/api/:", answering("x")}, "nameless parameter"},
      {{http::verb::get, "/api/:a/:a", answering("x")}, "repeated parameter"},
      {{http::verb::get, "/api/items/:other", answering("x")}, "same shape as an existing route"},
      {{http::verb::get, "/api/none", nullptr}, "no handler"},
  };
  for (const auto& [route, description] : refused) EXPECT_FALSE(table.add(route)) << description;
  // The same path under another method is a new route, and the refusals before it leave the table
  // usable.
  EXPECT_TRUE(table.add({http::verb::put, "/api/items/:id", answering("put")}));
}

TEST(Url, PercentDecoding) {
  EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
  // A plus sign becomes a blank only when the second argument asks for it, as in form-encoded
  // queries; in a path it stands for itself.
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  EXPECT_EQ(percent_decode("a+b", true), "a b");
  // Hex digits count in either case, and the three decoded bytes together form one UTF-8
  // character.
  EXPECT_EQ(percent_decode("%e2%82%AC"), "\xe2\x82\xac");
  for (const char* malformed : {"%", "%2", "%zz", "abc%4"})
    EXPECT_FALSE(percent_decode(malformed)) << malformed;
}

TEST(Url, MaskingKeepsPathAndNamesOnly) {
  // A part without "=" is masked whole, since nothing tells whether it is a name or a value. An
  // empty value is masked like any other, while the empty part between two ampersands stays empty.
  const std::pair<const char*, const char*> cases[] = {
      {"/api/health", "/api/health"},
      {"/?_dt=0123456789abcdef", "/?_dt=***"},
      {"/a?x=1&y=&bare&&z=3", "/a?x=***&y=***&***&z=***"},
      {"/a?", "/a?"},
  };
  for (const auto& [target, masked] : cases) EXPECT_EQ(mask_query_values(target), masked) << target;
}

}  // namespace
}  // namespace kestrune::sidecar
