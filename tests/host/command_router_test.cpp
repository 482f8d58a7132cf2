/*
 * Runs the host's commands through a headless shell as a page would call them, and compares
 * answers, exact error texts and side effects. RoutedHost registers the state the commands use and
 * starts the shell; its call() then names a window, an origin, a command and JSON arguments. Tests
 * that need a sidecar start a LoopbackHttpServer first, pass its port to RoutedHost and inspect
 * the requests it recorded. The others pass port 1, which also fixes the loopback origin that
 * counts as the application's own. One test leaves the router out and times the HTTP client
 * directly.
 */
#include "host/commands/command_router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/agents_active_flag.h"
#include "host/commands/http_commands.h"
#include "host/sidecar_launch.h"
#include "in_process_sidecar.h"
#include "loopback_http_server.h"
#include "platform/http_client.h"
#include "shell/headless/headless_shell.h"

namespace kestrune::host {
namespace {

using kestrune::testing::LoopbackHttpServer;
using kestrune::testing::RecordedRequest;
using nlohmann::json;
using ::testing::HasSubstr;

// Given to the host together with the sidecar's port. The bridge tests expect it back as the
// bearer credential of forwarded requests.
constexpr const char* router_token = "0123456789abcdef";
constexpr const char* app_origin = "asset://localhost";

// The host's router in a running headless shell, with the sidecar at the given port.
class RoutedHost {
 public:
  explicit RoutedHost(std::uint16_t sidecar_port) {
    shell_.manage_state(std::make_shared<SidecarRedirectUrl>(sidecar_port, router_token,
                                                             testing::in_process_sidecar(sidecar_port)));
    // The shell and the test share this one object, so flag_ shows what a command stored. Members
    // are initialised before the constructor's body, so it already exists here.
    shell_.manage_state(flag_);
    (void)shell_.create_tray({.id = "main", .tooltip = "Kestrune"}, {});
    shell::Registrations registrations;
    registrations.invoke_handler(invoke_handler);
    // The ASSERT macros return from the function and cannot be used in a constructor, so a failed
    // start is recorded and the test goes on.
    EXPECT_TRUE(shell_.start(std::move(registrations),
                             *manifest::build_application_context(manifest::embedded_asset_table(), 1)));
    (void)shell_.open_window({.label = "learning"});
    (void)shell_.open_window({.label = "auth"});
  }

  Result<shell::CommandValue> call(const std::string& command, json args, const std::string& window = "main",
                                   const std::string& origin = app_origin) {
    // Waits for the answer, so calls made one after another also finish in that order.
    return shell_.invoke_as_page(window, origin, command, std::move(args)).get();
  }

  shell::HeadlessShell shell_;
  std::shared_ptr<AgentsActiveFlag> flag_ = std::make_shared<AgentsActiveFlag>();
};

TEST(CommandRouter, NamesMatchExactlyAndOnlyTheApplicationsPagesMayCall) {
  RoutedHost host(1);
  // Wrong case, a trailing space, the mere beginning of api_fetch and an empty name: none is
  // trimmed, folded or completed. The url argument is valid, so only the name can be at fault.
  for (const char* name : {"Open_url", "open_url ", "api", ""}) {
    const auto answer = host.call(name, {{"url", "https://example.test/"}});
    ASSERT_FALSE(answer) << name;
    EXPECT_EQ(answer.error(), "Command " + std::string(name) + " not found");
  }

  const struct {
    const char* window;
    const char* origin;
    bool allowed;
  } callers[] = {
      {"main", "asset://localhost", true},          {"learning", "asset://localhost", true},
      {"main", "http://127.0.0.1:1", true},         {"learning", "http://127.0.0.1:1", true},
      {"main", "http://127.0.0.1:2", false},        {"main", "http://localhost:1", false},
      {"main", "https://auth.kestrune.dev", false}, {"auth", "asset://localhost", false},
      {"auth", "https://github.com", false},        {"main", "https://example.test", false},
  };
  for (const auto& caller : callers) {
    SCOPED_TRACE(std::string(caller.window) + " " + caller.origin);
    // The command exists and its argument is valid, so a refusal can come only from the caller
    // check.
    const auto answer = host.call("log_debug", {{"msg", "hello"}}, caller.window, caller.origin);
    if (caller.allowed) {
      EXPECT_TRUE(answer);
    } else {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error(), "Command log_debug not allowed by ACL");
    }
  }
}

TEST(CommandRouter, ArgumentsAreReadInOrderWithTheTextsPagesSee) {
  RoutedHost host(1);
  // The first bad argument decides the text, in the command's own order: with count "x" and no
  // active, the error names active. A null is a wrong type, not a missing key. 4294967296 is 2^32,
  // one more than a u32 holds, and is reported as an invalid value, while 2.5 is an invalid type.
  const struct {
    const char* command;
    json args;
    std::string error;
  } cases[] = {
      {"set_tray_visible", json::object(),
       "invalid args `visible` for command `set_tray_visible`: command set_tray_visible missing required key "
       "visible"},
      {"set_tray_visible",
       {{"visible", "yes"}},
       "invalid args `visible` for command `set_tray_visible`: invalid type: string \"yes\", expected a "
       "boolean"},
      {"set_agents_active",
       {{"active", true}, {"count", -1}},
       "invalid args `count` for command `set_agents_active`: invalid value: integer `-1`, expected u32"},
      {"set_agents_active",
       {{"active", true}, {"count", 2.5}},
       "invalid args `count` for command `set_agents_active`: invalid type: floating point `2.5`, expected "
       "u32"},
      {"set_agents_active",
       {{"active", true}, {"count", 4294967296}},
       "invalid args `count` for command `set_agents_active`: invalid value: integer `4294967296`, expected "
       "u32"},
      {"set_agents_active",
       {{"count", "x"}},
       "invalid args `active` for command `set_agents_active`: command set_agents_active missing required "
       "key active"},
      {"api_fetch",
       {{"path", "/api/health"}, {"method", "GET"}, {"headers", nullptr}},
       "invalid args `headers` for command `api_fetch`: invalid type: null, expected a map"},
      {"api_fetch",
       {{"path", "/x"}, {"method", "GET"}, {"headers", {{"a", 1}}}},
       "invalid args `headers` for command `api_fetch`: invalid type: integer `1`, expected a string"},
      {"api_fetch",
       {{"method", "GET"}, {"headers", json::object()}},
       "invalid args `path` for command `api_fetch`: command api_fetch missing required key path"},
      {"api_fetch_batch",
       {{"paths", {"/a", 2}}},
       "invalid args `paths` for command `api_fetch_batch`: invalid type: integer `2`, expected a string"},
  };
  for (const auto& c : cases) {
    const auto answer = host.call(c.command, c.args);
    ASSERT_FALSE(answer) << c.command;
    EXPECT_EQ(answer.error(), c.error);
  }
  // Three cases pair a valid active of true with a bad count. A command that stored active before
  // it had read count would leave the flag set here.
  EXPECT_FALSE(host.flag_->active);  // the failed calls stored nothing
}

TEST(SynchronousCommands, OpenUrlTakesOnlyHttpAndHttpsAndLogsNoQueryValues) {
  RoutedHost host(1);
  // The scheme is compared in lower case from the very first character, so capitals or a leading
  // space are enough for a refusal.
  for (const char* refused : {"HTTP://example.test/", "ftp://example.test/", "mailto:someone@example.test",
                              " https://example.test/", "file:///etc/passwd", "javascript:alert(1)"}) {
    const auto answer = host.call("open_url", {{"url", refused}, {"target", "_blank"}});
    ASSERT_FALSE(answer) << refused;
    EXPECT_EQ(answer.error(),
              std::string("open_url blocked: only http/https URLs are allowed, got: ") + refused);
  }
  EXPECT_TRUE(host.shell_.opened_with_system().empty());

  ::testing::internal::CaptureStderr();
  // A scheme with nothing after it still passes, which shows that the command looks at the prefix
  // alone.
  EXPECT_TRUE(host.call("open_url", {{"url", "http://"}}));
  EXPECT_TRUE(host.call("open_url", {{"url", "https://example.test/a/b?x=1&code=secret#top"}}));
  const std::string log = ::testing::internal::GetCapturedStderr();
  // The opener gets the address untouched; only the logged copy is masked.
  EXPECT_EQ(host.shell_.opened_with_system(),
            (std::vector<std::string>{"http://", "https://example.test/a/b?x=1&code=secret#top"}));
  // Each query value becomes *** while the parameter names and the fragment stay readable.
  EXPECT_THAT(log, HasSubstr("[kestrune] Opening URL: https://example.test/a/b?x=***&code=***#top\n"));
  EXPECT_EQ(log.find("secret"), std::string::npos);
}

TEST(SynchronousCommands, AgentActivitySetsTheFlagAndTheTrayTooltip) {
  RoutedHost host(1);
  // The tooltip carries a count only when active is true and the count is above zero; 1 takes the
  // singular. The last case is the largest u32, one below the value refused in the argument test.
  const struct {
    bool active;
    std::uint32_t count;
    const char* tooltip;
  } cases[] = {
      {true, 0, "Kestrune"},
      {false, 3, "Kestrune"},
      {true, 1, "Kestrune - 1 agent running"},
      {true, 2, "Kestrune - 2 agents running"},
      {true, 4294967295u, "Kestrune - 4294967295 agents running"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(host.call("set_agents_active", {{"active", c.active}, {"count", c.count}}));
    EXPECT_EQ(host.flag_->active, c.active);
    EXPECT_EQ(host.shell_.tray_record("main")->options.tooltip, c.tooltip);
  }
  ASSERT_TRUE(host.call("set_tray_visible", {{"visible", false}}));
  EXPECT_FALSE(host.shell_.tray_record("main")->visible);
}

TEST(SynchronousCommands, CloseAuthWindowAsksTheWindowToCloseAndSaysSoOnlyWhenThereIsOne) {
  RoutedHost host(1);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(host.call("close_auth_window", json::object()));
  // The command only asks for the close, so pending main-thread work is run before the window is
  // looked up.
  host.shell_.drain_main_thread();
  EXPECT_FALSE(host.shell_.get_window("auth"));
  // With no window left the command still succeeds but logs nothing, so the comparison below
  // expects the line exactly once.
  EXPECT_TRUE(host.call("close_auth_window", json::object()));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(log, "[auth-popup] Closed via command\n");
}

// --- Requests to the sidecar ---

shell::CommandValue fetch(RoutedHost& host, json args) {
  // Fills in what a case leaves out, because api_fetch refuses a call without headers. A test that
  // passes its own values keeps them.
  if (!args.contains("headers")) args["headers"] = json::object();
  if (!args.contains("method")) args["method"] = "GET";
  const auto answer = host.call("api_fetch", args);
  EXPECT_TRUE(answer) << (answer ? "" : answer.error());
  // A failed call is recorded above and gives a default value here, so the calling test continues
  // with its own comparisons.
  return answer ? *answer : shell::CommandValue();
}

// Takes the name in lower case. Repeated fields are joined with "|", so a duplicate shows in the
// comparison; a missing field and an empty value both give an empty string.
std::string header_of(const RecordedRequest& request, const std::string& name) {
  std::string values;
  for (const auto& [field, value] : request.headers) {
    std::string lowered = field;
    // std::tolower is undefined for negative values other than EOF, so the char goes through
    // unsigned char first.
    for (auto& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lowered == name) values += (values.empty() ? "" : "|") + value;
  }
  return values;
}

TEST(SidecarBridge, ForwardsTheRequestWithTheHostsCredentialAndTheMappedMethod) {
  LoopbackHttpServer sidecar([](const RecordedRequest&) { return LoopbackHttpServer::answer(200, "{}"); });
  RoutedHost host(sidecar.port());
  // Only the four upper-case writing methods pass through. Anything else, including "post", HEAD
  // and an empty method, is sent as GET.
  const std::pair<const char*, const char*> methods[] = {
      {"GET", "GET"},   {"post", "GET"}, {"HEAD", "GET"},    {"", "GET"},
      {"POST", "POST"}, {"PUT", "PUT"},  {"PATCH", "PATCH"}, {"DELETE", "DELETE"}};
  for (const auto& [given, sent] : methods) fetch(host, {{"path", "/api/m?x=1"}, {"method", given}});
  auto requests = sidecar.requests();
  ASSERT_EQ(requests.size(), std::size(methods));
  // fetch waits for its answer, so request i belongs to methods[i].
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, methods[i].second) << methods[i].first;
    EXPECT_EQ(requests[i].target, "/api/m?x=1");
    EXPECT_EQ(header_of(requests[i], "authorization"), std::string("Bearer ") + router_token);
    EXPECT_EQ(header_of(requests[i], "content-type"), "");
  }

  fetch(host, {{"path", "/api/h"},
               {"method", "POST"},
               {"body", ""},
               {"headers",
                {{"content-type", "text/plain"},
                 {"Content-Type", "application/json"},
                 {"authorization", "Bearer page-made"},
                 {"x-empty", ""}}}});
  fetch(host, {{"path", "/api/n"}, {"method", "PUT"}, {"body", nullptr}});
  fetch(host, {{"path", "/api/b"}, {"method", "PATCH"}, {"body", "{\"a\":1}"}});
  requests = sidecar.requests();
  // Three requests followed the table, so they are counted from the end: headers, null body, JSON
  // body.
  const auto& with_headers = requests[requests.size() - 3];
  // Both spellings are forwarded. nlohmann::json sorts object keys by byte and capitals come
  // first, so the value under Content-Type leads.
  EXPECT_EQ(header_of(with_headers, "content-type"), "application/json|text/plain");
  // Had the page's own credential been sent as well, the two would appear here joined by "|".
  EXPECT_EQ(header_of(with_headers, "authorization"), std::string("Bearer ") + router_token);
  EXPECT_EQ(header_of(with_headers, "x-empty"), "");
  // An empty string is still a body, whereas the null in the next request means none.
  EXPECT_TRUE(with_headers.has_body);
  EXPECT_EQ(with_headers.body, "");
  EXPECT_FALSE(requests[requests.size() - 2].has_body);
  EXPECT_EQ(requests.back().body, "{\"a\":1}");
}

TEST(SidecarBridge, RefusesPathsAndHeadersThatWouldLeaveTheSidecarOrInjectFields) {
  LoopbackHttpServer sidecar([](const RecordedRequest&) { return LoopbackHttpServer::answer(200, "{}"); });
  RoutedHost host(sidecar.port());
  const struct {
    json args;
    const char* error_part;
  } cases[] = {
      {{{"path", "@evil.example/x"}}, "the path must begin"},
      {{{"path", "//evil.example/x"}}, "the path must begin"},
      {{{"path", "http://evil.example/x"}}, "the path must begin"},
      {{{"path", "/x"}, {"headers", {{"x-a", "1\r\nx-injected: 2"}}}}, "invalid HTTP header value for x-a"},
      {{{"path", "/x"}, {"headers", {{"bad name", "1"}}}}, "invalid HTTP header name: bad name"},
  };
  for (const auto& c : cases) {
    json args = c.args;
    args["method"] = "GET";
    if (!args.contains("headers")) args["headers"] = json::object();
    const auto answer = host.call("api_fetch", args);
    ASSERT_FALSE(answer) << args.dump();
    EXPECT_THAT(answer.error(), HasSubstr("error sending request to the sidecar: "));
    EXPECT_THAT(answer.error(), HasSubstr(c.error_part));
  }
  // The server was listening all along, so an empty list shows that the refusals came before
  // anything was sent.
  EXPECT_TRUE(sidecar.requests().empty());
}

TEST(SidecarBridge, PathsOfVisibleAsciiStayOnTheSidecarWhateverTheyHold) {
  // The bridge skips parsing such paths; the URL parser must agree that none of them leaves.
  for (char c = 0x21; c < 0x7F; ++c) {
    if (c == '\\') continue;
    const std::string url = std::string("http://127.0.0.1:4000/a") + c + "b@evil.example:1/" + c;
    EXPECT_TRUE(platform::url_has_host_and_port(url, "127.0.0.1", 4000)) << url;
  }

  LoopbackHttpServer sidecar([](const RecordedRequest&) { return LoopbackHttpServer::answer(200, "{}"); });
  RoutedHost host(sidecar.port());
  // Here the paths go through the real bridge. Dot segments cannot climb above the root, and an
  // escaped slash stays part of the path.
  const char* paths[] = {"/@evil.example/x", "/.@evil.example:80/", "/?next=//evil.example",
                         "/#@evil.example",  "/%2F%2Fevil.example", "/a/../../evil.example"};
  for (const char* path : paths) EXPECT_EQ(fetch(host, {{"path", path}})["status"], 200) << path;
  EXPECT_EQ(sidecar.requests().size(), std::size(paths));

  // Other paths are left to the parser, which refuses what it cannot read.
  const auto spaced =
      host.call("api_fetch", {{"path", "/a b"}, {"method", "GET"}, {"headers", json::object()}});
  // A space is 0x20, just below the visible range, so this path takes the parser's route and is
  // refused there.
  ASSERT_FALSE(spaced);
  EXPECT_EQ(spaced.error(),
            "error sending request to the sidecar: the path leads away from the sidecar: /a b");
}

TEST(SidecarBridge, AnswersKeepTheirStatusAndHeadersAndAreDecodedByTheirCharset) {
  LoopbackHttpServer sidecar([](const RecordedRequest& request) {
    if (request.target == "/latin1") {
      return LoopbackHttpServer::answer(200, "caf\xE9", "Content-Type: text/plain; charset=ISO-8859-1\r\n");
    }
    // The label latin1 is decoded as windows-1252, as browsers do: byte 0x80 becomes the euro
    // sign, E2 82 AC in UTF-8. The quotes around the label must not matter.
    if (request.target == "/windows") {
      return LoopbackHttpServer::answer(200, "\x80 5", "Content-Type: text/plain; charset=\"latin1\"\r\n");
    }
    if (request.target == "/bom")
      return LoopbackHttpServer::answer(200, "\xEF\xBB\xBFok", "Content-Type: text/plain\r\n");
    // The length is given because the text holds zero bytes, at which a plain literal would be cut
    // off. The FF FE mark selects little-endian UTF-16.
    if (request.target == "/utf16") return LoopbackHttpServer::answer(200, std::string("\xFF\xFEh\0i\0", 6));
    // A byte that is not valid UTF-8 becomes U+FFFD, EF BF BD. The literal is split because
    // "\xFFb" would be read as one longer hex escape.
    if (request.target == "/invalid")
      return LoopbackHttpServer::answer(200,
                                        "a\xFF"
                                        "b");
    if (request.target == "/missing")
      return LoopbackHttpServer::answer(404, "<html>gone</html>", "Content-Type: text/html\r\n");
    return LoopbackHttpServer::answer(200, "{}",
                                      "X-Twice: 1\r\nX-Twice: 2\r\nX-Binary: caf\xE9\r\nX-Tab: a\tb\r\n");
  });
  RoutedHost host(sidecar.port());
  const std::pair<const char*, const char*> bodies[] = {{"/latin1", "caf\xC3\xA9"},
                                                        {"/windows", "\xE2\x82\xAC 5"},
                                                        {"/bom", "ok"},
                                                        {"/utf16", "hi"},
                                                        {"/invalid",
                                                         "a\xEF\xBF\xBD"
                                                         "b"},
                                                        {"/missing", "<html>gone</html>"}};
  for (const auto& [path, body] : bodies) EXPECT_EQ(fetch(host, {{"path", path}})["body"], body) << path;
  // An HTTP error status is still an answer: the command succeeds and passes on the code and the
  // page.
  EXPECT_EQ(fetch(host, {{"path", "/missing"}})["status"], 404);

  const auto answer = fetch(host, {{"path", "/headers"}});
  // The first ten characters are the brace, the quoted key and the colon, so this pins status as
  // the first key.
  EXPECT_EQ(answer.dump().substr(0, 10), "{\"status\":");
  // Of a repeated field the last value wins. A tab inside a value is kept, but a value with a byte
  // outside ASCII drops the whole field.
  EXPECT_EQ(answer["headers"]["x-twice"], "2");
  EXPECT_EQ(answer["headers"]["x-tab"], "a\tb");
  EXPECT_FALSE(answer["headers"].contains("x-binary"));
  EXPECT_EQ(answer["headers"]["content-length"], "2");
}

TEST(SidecarBridge, ABatchKeepsItsOrderAndItsGoodItemsWhenTheSidecarDiesMidway) {
  LoopbackHttpServer sidecar([](const RecordedRequest& request) {
    return LoopbackHttpServer::answer(200, "{\"path\":\"" + request.target + "\"}");
  });
  RoutedHost host(sidecar.port());
  // An empty batch is a success with an empty array, not an error.
  const auto empty = host.call("api_fetch_batch", {{"paths", json::array()}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, shell::CommandValue::array());

  const auto batch = host.call("api_fetch_batch", {{"paths", {"/api/one", "/die", "/api/three"}}});
  ASSERT_TRUE(batch);
  ASSERT_EQ(batch->size(), 3u);
  // Compares the whole text to fix the key order path, status, body, and to show that the body
  // stays a string even when it holds JSON.
  EXPECT_EQ((*batch)[0].dump(), R"({"path":"/api/one","status":200,"body":"{\"path\":\"/api/one\"}"})");
  EXPECT_EQ((*batch)[1]["path"], "/die");
  // The batch as a whole succeeds; a request that fails is reported in its own slot as status 500.
  // The third item fails too, because the sidecar is gone by then, yet it keeps its place and a
  // non-empty body.
  EXPECT_EQ((*batch)[1]["status"], 500);
  EXPECT_EQ((*batch)[2]["path"], "/api/three");
  EXPECT_EQ((*batch)[2]["status"], 500);
  EXPECT_FALSE((*batch)[2]["body"].get<std::string>().empty());
  EXPECT_EQ(header_of(sidecar.requests().front(), "authorization"), std::string("Bearer ") + router_token);
}

TEST(SidecarBridge, WithoutASidecarAddressTheCommandsSaySo) {
  // Built by hand because RoutedHost always registers a sidecar address. The window and origin
  // used below pass the caller check, so the error comes from the command itself.
  shell::HeadlessShell shell;
  shell::Registrations registrations;
  registrations.invoke_handler(invoke_handler);
  ASSERT_TRUE(shell.start(std::move(registrations),
                          *manifest::build_application_context(manifest::embedded_asset_table(), 1)));
  // Without the sidecar's address only the host scheme's pages are the application's own.
  const auto answer =
      shell
          .invoke_as_page("main", app_origin, "api_fetch",
                          {{"path", "/api/health"}, {"method", "GET"}, {"headers", json::object()}})
          .get();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "Sidecar URL not available yet");
}

TEST(HttpClient, TheTotalDeadlineCoversTheBody) {
  // The answer's fields arrive at once; the promised body never does.
  LoopbackHttpServer slow([](const RecordedRequest&) {
    // Promises 1000 bytes and sends none, so the client has a complete header and then waits.
    std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n";
    return reply;
  });
  platform::HttpClient client({.total_timeout_ms = 300, .connect_timeout_ms = 300});
  const auto answer = client.send({.url = "http://127.0.0.1:" + std::to_string(slow.port()) + "/"});
  ASSERT_FALSE(answer);
  // The stage shows that the connection and the header went through, and that the 300 ms ran out
  // while the body was being read.
  EXPECT_EQ(answer.error().stage, platform::HttpFailure::Stage::body);
  slow.stop();
}

TEST(ProxyFetch, OnlyUrlsUnderTheMakersOriginsPassAndNothingIsSentOtherwise) {
  RoutedHost host(1);
  // Derives the refused forms from a real entry, so that each differs from an allowed prefix in
  // one detail.
  const std::string signin = proxy_allowlist()[0];
  const std::string bare_origin = signin.substr(0, signin.size() - 1);
  std::string capitalised = signin;
  capitalised[8] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[8])));
  std::string plain_http = "http://" + signin.substr(8);
  for (const std::string& refused :
       {bare_origin, capitalised, plain_http, std::string("https://evil.example/"),
        std::string("http://127.0.0.1:1/api/health")}) {
    const auto answer =
        host.call("proxy_fetch", {{"url", refused}, {"method", "GET"}, {"headers", json::object()}});
    ASSERT_FALSE(answer) << refused;
    EXPECT_EQ(answer.error(), "proxy_fetch blocked: URL " + refused + " is not in the allowlist");
  }
  for (const auto& prefix : proxy_allowlist())
    EXPECT_TRUE(prefix.starts_with("https://") && prefix.ends_with("/"));
}

}  // namespace
}  // namespace kestrune::host
