// Route patterns and target decoding.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sidecar/http/route_table.h"
#include "sidecar/http/url.h"

namespace kestrune::sidecar {
namespace {

// Checks route lookup, route registration, header lookup and URL decoding, mostly through tables
// of cases. Each working route gets a handler that answers with its own name as JSON, so a test
// learns which route was found by running the handler and reading the body. Request paths are
// split and decoded before the lookup, because the table matches segments and not a raw target.
RouteHandler answering(std::string name) {
  return [name](const ApiRequest&) -> Result<ApiResponse> { return ApiResponse::json(name); };
}

// The body is JSON text, so the handler named list yields the word inside double quotes. The empty
// string for no route therefore cannot be mistaken for a handler's answer.
std::string handler_name(const RouteMatch& match) {
  if (match.route == nullptr) return "";
  return match.route->handler(ApiRequest{})->body;
}

std::vector<std::string> segments(std::string_view path) { return decode_path_segments(path).value(); }

TEST(RouteTable, FindsTheMostLiteralRouteAndItsParameters) {
  RouteTable table;
  ASSERT_TRUE(table.add({
      {HttpMethod::get, "/api/goals", answering("list")},
      {HttpMethod::get, "/api/goals/:id", answering("one")},
      {HttpMethod::get, "/api/goals/active", answering("active")},
      {HttpMethod::delete_, "/api/goals/:id", answering("delete")},
      {HttpMethod::get, "/api/goals/:id/tasks/:task", answering("task")},
  }));
  struct Case {
    HttpMethod method;
    const char* path;
    const char* handler;  // "" when nothing matches
    bool path_known;
    PathParameters parameters;
  };
  // The literal active wins over :id for GET although it was added later, while DELETE has only
  // the :id route and takes active as the id. The escaped slash in a%2Fb stays within one segment,
  // so the id becomes a/b. POST on a known path finds no route but keeps path_known true.
  const Case cases[] = {
      {HttpMethod::get, "/api/goals", "\"list\"", true, {}},
      {HttpMethod::get, "/api/goals/g1", "\"one\"", true, {{"id", "g1"}}},
      {HttpMethod::get, "/api/goals/active", "\"active\"", true, {}},
      {HttpMethod::delete_, "/api/goals/active", "\"delete\"", true, {{"id", "active"}}},
      {HttpMethod::get, "/api/goals/a%2Fb/tasks/t%201", "\"task\"", true, {{"id", "a/b"}, {"task", "t 1"}}},
      {HttpMethod::post, "/api/goals", "", true, {}},
      {HttpMethod::get, "/api/goals/", "", false, {}},
      {HttpMethod::get, "/api/goals//tasks/t", "", false, {}},
      {HttpMethod::get, "/api/other", "", false, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(std::string(method_name(test.method)) + " " + test.path);
    RouteMatch match = table.find(test.method, segments(test.path));
    EXPECT_EQ(handler_name(match), test.handler);
    EXPECT_EQ(match.path_known, test.path_known);
    EXPECT_EQ(match.path_parameters, test.parameters);
  }
}

TEST(RouteTable, RefusesMalformedAndDuplicateRoutes) {
  RouteTable table;
  ASSERT_TRUE(table.add({HttpMethod::get, "/api/items/:id", answering("one")}));
  const std::pair<Route, const char*> refused[] = {
      {{HttpMethod::get, "api/items", answering("x")}, "no leading slash"},
      {{HttpMethod::get, "/api/:", answering("x")}, "nameless parameter"},
      {{HttpMethod::get, "/api/:a/:a", answering("x")}, "repeated parameter"},
      {{HttpMethod::get, "/api/items/:other", answering("x")}, "same shape as an existing route"},
      {{HttpMethod::get, "/api/none", nullptr}, "no handler"},
  };
  // Parameter names do not tell routes apart: under GET, /api/items/:other clashes with the :id
  // route added above.
  for (const auto& [route, description] : refused) EXPECT_FALSE(table.add(route)) << description;
  // The method does tell them apart, so the same pattern is still free under PUT.
  EXPECT_TRUE(table.add({HttpMethod::put, "/api/items/:id", answering("put")}));
}

TEST(ApiRequest, HeaderLookupIgnoresTheNameCaseAndTakesTheFirstField) {
  ApiRequest request;
  request.headers = {{"content-type", "application/json"}, {"X-Note", "first"}, {"x-note", "second"}};
  EXPECT_EQ(request.header("Content-Type"), "application/json");
  EXPECT_EQ(request.header("X-NOTE"), "first");
  EXPECT_EQ(request.header("Content-Typ"), "");
  EXPECT_EQ(request.header("Accept"), "");
}

TEST(Url, PercentDecoding) {
  EXPECT_EQ(percent_decode("a%20b%2Fc"), "a b/c");
  EXPECT_EQ(percent_decode("a+b"), "a+b");
  // A plus sign becomes a blank only when the second argument asks for it.
  EXPECT_EQ(percent_decode("a+b", true), "a b");
  EXPECT_EQ(percent_decode("%e2%82%AC"), "\xe2\x82\xac");
  for (const char* malformed : {"%", "%2", "%zz", "abc%4"})
    EXPECT_FALSE(percent_decode(malformed)) << malformed;
}

TEST(Url, MaskingKeepsPathAndNamesOnly) {
  // A part without an equals sign is masked whole, since it has no name to keep. An empty value is
  // masked like a full one, and the empty part between two ampersands stays empty.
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
