// The API surface the skeleton offers: health, errors as ApiError records, keep-alive, the
// request log, and requests answered side by side.
#include <gtest/gtest.h>

#include <future>
#include <regex>
#include <thread>

#include "sidecar/http/json_text.h"
#include "sidecar/http/request_log.h"
#include "sidecar/routes/health_routes.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

// Checks the server's answers over HTTP and, without a server, the helpers behind them: the
// architecture names, the JSON writers and the request log. Tests on this fixture call start()
// themselves, because some hand it extra routes whose handlers fail, echo their input or block.
// Several tests that provoke an error end with a health request, to show that the server still
// answers. The two concurrency tests hold one side back with a promise and release it at a chosen
// point, so they do not rely on sleeps.
class ApiTest : public ServerTest {};

TEST_F(ApiTest, HealthAnswersTheServerHealthRecord) {
  start();
  HttpAnswer answer = get("/api/health", bearer());
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.header("content-type"), "application/json");
  nlohmann::json health = answer.json();
  EXPECT_EQ(health["status"], "ok");
  EXPECT_EQ(health["version"], KESTRUNE_EXPECTED_VERSION);
  EXPECT_EQ(health["mode"], "local");
  // Whole seconds, as the settings line shows them.
  EXPECT_TRUE(health["uptime"].is_number_integer()) << health["uptime"];
  // Zero is a correct answer from a server less than a second old.
  EXPECT_GE(health["uptime"].get<std::int64_t>(), 0);
  EXPECT_EQ(health["platform"], "linux");
  EXPECT_TRUE(health["arch"] == "x64" || health["arch"] == "arm64") << health["arch"];
  EXPECT_EQ(health["agentsRunning"], 0);
  // Searched for, not compared, so the version may stand among other text in this field.
  EXPECT_NE(health["bunVersion"].get<std::string>().find(KESTRUNE_EXPECTED_VERSION), std::string::npos);
}

// Both spellings of 64-bit ARM end up as arm64, and a name without a mapping, such as riscv64,
// comes back unchanged.
TEST(Architecture, UnameNamesMapToTheFrontEndsNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"x86_64", "x64"}, {"aarch64", "arm64"}, {"arm64", "arm64"}, {"riscv64", "riscv64"}};
  for (const auto& [machine, expected] : cases) EXPECT_EQ(architecture_name(machine), expected) << machine;
}

// The bearer goes with every request, so none of these errors is hidden behind a 401. A known path
// with the wrong method is 405 and not 404, a broken percent escape is 400 in the path and in the
// query alike, and a plain GET on the stream address is 426.
TEST_F(ApiTest, UnknownAndMisusedAddressesAnswerApiErrors) {
  start();
  struct Case {
    http::verb method;
    const char* target;
    unsigned status;
    const char* code;
  };
  const Case cases[] = {
      {http::verb::get, "/api/nope", 404, "NOT_FOUND"},
      {http::verb::get, "/api", 404, "NOT_FOUND"},
      {http::verb::get, "/api/health/extra", 404, "NOT_FOUND"},
      {http::verb::post, "/api/health", 405, "METHOD_NOT_ALLOWED"},
      {http::verb::get, "/api/health%zz", 400, "BAD_REQUEST"},
      {http::verb::get, "/api/health?q=%g1", 400, "BAD_REQUEST"},
      {http::verb::get, "/ws", 426, "UPGRADE_REQUIRED"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.target);
    HttpAnswer answer = send_request(port(), test.method, test.target, bearer());
    EXPECT_EQ(answer.status, test.status);
    EXPECT_EQ(answer.header("content-type"), "application/json");
    EXPECT_EQ(answer.json()["code"], test.code);
  }
  // Compares the whole text once, which also fixes the key order and rules out further fields.
  EXPECT_EQ(get("/api/nope", bearer()).body, R"({"code":"NOT_FOUND","error":"Not found: /api/nope"})");
}

// A handler can fail in two ways, by returning a failure or by throwing, and both must end as a
// 500 with the same code. The returned failure's text reaches the client as the error; for the
// exception only the code is checked.
TEST_F(ApiTest, HandlerFailuresBecomeServerErrorsAndTheServerGoesOn) {
  start({
      {HttpMethod::get, "/api/test/fails",
       [](const ApiRequest&) -> Result<ApiResponse> { return failure("disk full"); }},
      {HttpMethod::get, "/api/test/throws",
       [](const ApiRequest&) -> Result<ApiResponse> {
         // The text is not valid JSON, so parse throws and the handler leaves without returning a
         // Result.
         return ApiResponse::json(nlohmann::json::parse("{broken"));
       }},
  });
  HttpAnswer failed = get("/api/test/fails", bearer());
  EXPECT_EQ(failed.status, 500);
  EXPECT_EQ(failed.json(), (nlohmann::json{{"error", "disk full"}, {"code", "INTERNAL_ERROR"}}));
  HttpAnswer threw = get("/api/test/throws", bearer());
  EXPECT_EQ(threw.status, 500);
  EXPECT_EQ(threw.json()["code"], "INTERNAL_ERROR");
  EXPECT_EQ(get("/api/health", bearer()).status, 200);
}

// The path is split before it is decoded: my%20app%2Fv2 stays one segment and arrives as "my
// app/v2", where decoding first would have made two segments and missed the route. When a query
// name is repeated the first value wins, so "ignored" does not show up.
TEST_F(ApiTest, HandlersReceiveDecodedPathParametersAndQuery) {
  start({{HttpMethod::get, "/api/test/projects/:project/files",
          [](const ApiRequest& request) -> Result<ApiResponse> {
            return ApiResponse::json(
                {{"project", request.path_parameters.at("project")},
                 {"path", request.query.contains("path") ? request.query.at("path") : ""}});
          }}});
  HttpAnswer answer =
      get("/api/test/projects/my%20app%2Fv2/files?path=src%2Fmain.cpp&path=ignored&x=a+b", bearer());
  ASSERT_EQ(answer.status, 200);
  EXPECT_EQ(answer.json(), (nlohmann::json{{"project", "my app/v2"}, {"path", "src/main.cpp"}}));
}

TEST_F(ApiTest, MalformedRequestsAnswer400AndClose) {
  start();
  // Each row breaks another part of a request: the request line, the version, a header without its
  // colon, a length that is no number, and a chunk size that is not hexadecimal. They are written
  // out as raw text because a request built from a verb and headers could not express them.
  const std::string requests[] = {
      "GARBAGE\r\n\r\n",
      "GET /api/health HTTP/one\r\nHost: " + host() + "\r\n\r\n",
      "GET /api/health HTTP/1.1\r\nHost " + host() + "\r\n\r\n",
      "POST /api/health HTTP/1.1\r\nHost: " + host() + "\r\nContent-Length: many\r\n\r\n",
      // With credentials, since without them the body is never read.
      "POST /api/health HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer " +
          std::string(test_token) + "\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
  };
  for (const std::string& request : requests) {
    SCOPED_TRACE(request);
    std::string answer = exchange_raw(port(), request);
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 400")) << answer;
    EXPECT_NE(answer.find(R"("code":"BAD_REQUEST")"), std::string::npos) << answer;
  }
  EXPECT_EQ(get("/api/health", bearer()).status, 200);
}

TEST_F(ApiTest, OneConnectionCarriesManyRequests) {
  start();
  HttpConnection connection(port());
  for (const char* target : {"/api/health", "/api/nope", "/", "/api/health"}) {
    SCOPED_TRACE(target);
    HttpAnswer answer = connection.send(http::verb::get, target, bearer());
    // Has to hold for the 404 as well: an error answer must not end the connection.
    EXPECT_TRUE(answer.keep_alive);
    EXPECT_NE(answer.status, 0u);
  }
  // A HEAD answer announces the length a GET would have but sends no body. Stray body bytes would
  // be taken for the start of the next answer, which is why one more request follows on the same
  // connection.
  HttpAnswer head = connection.send(http::verb::head, "/", {});
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.header("content-length"), std::to_string(get("/").body.size()));
  EXPECT_TRUE(head.body.empty());
  EXPECT_EQ(connection.send(http::verb::get, "/api/health", bearer()).status, 200);
}

TEST_F(ApiTest, LogHasOneLinePerRequestAndNeverATokenOrQueryValue) {
  start();
  get("/api/health", bearer());
  get("/api/health?secret=hunter2&flag");
  get("/settings?tab=general&_dt=" + std::string(test_token));
  get("/?_dt=fedcba9876543210");

  std::vector<std::string> lines = server_->log_lines();
  // The checks below index into the list, so a wrong count has to stop the test.
  ASSERT_EQ(lines.size(), 4u);
  // Method, target, three-digit status and a time with one decimal, as in "GET /api/health 200
  // 0.4ms".
  const std::regex shape(R"(^(GET|POST) \S+ \d{3} \d+\.\dms$)");
  for (const std::string& line : lines) {
    EXPECT_TRUE(std::regex_match(line, shape)) << line;
    // Ordinary values count too: "general" is a harmless setting, and "flag" is a parameter
    // without a value, which is masked whole and so appears as a bare *** in the second line.
    for (const char* secret : {"0123456789abcdef", "fedcba9876543210", "hunter2", "flag", "general"}) {
      EXPECT_EQ(line.find(secret), std::string::npos) << line;
    }
  }
  EXPECT_TRUE(lines[0].starts_with("GET /api/health 200 ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("GET /api/health?secret=***&*** 401 ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("GET /settings?tab=***&_dt=*** 303 ")) << lines[2];
}

TEST(JsonTextWriting, IsWhatDumpJsonWritesForTheSameValue) {
  // The awkward inputs: short escapes, control characters, multi-byte characters, invalid bytes
  // and a character cut off after two of its three bytes. The explicit length of 6 carries the
  // string past its NUL, which would otherwise end it.
  const std::vector<std::string> texts = {"",
                                          "plain",
                                          "quote \" and \\ backslash",
                                          "\b\f\n\r\t",
                                          std::string("nul \0 in", 6),
                                          "\x01\x1f\x7f",
                                          "slash / stays",
                                          "caf\xc3\xa9 \xf0\x9f\x9a\x80",
                                          "bad \xff\xfe utf-8",
                                          "cut \xe2\x82"};
  for (const std::string& text : texts) {
    // Escapes everything outside ASCII so that the trace stays readable, and replaces invalid
    // UTF-8, on which dump would otherwise throw.
    SCOPED_TRACE(nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace));
    EXPECT_EQ(JsonText().value(text).take(), dump_json(nlohmann::json(text)));
  }
  JsonText record;
  // The keys are written in alphabetical order because nlohmann's objects keep theirs sorted; in
  // another order the two texts would differ.
  record.begin_object()
      .key("absent")
      .null()
      .key("count")
      .value(std::int64_t{-42})
      .key("empty")
      .value(std::vector<std::string>{})
      .key("flag")
      .value(false)
      .key("names")
      .value(texts)
      .key("nested")
      .begin_array()
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .value(true)
      .end_array()
      .key("optional")
      .value(std::optional<std::string>("set"))
      .end_object();
  nlohmann::json expected = {{"absent", nullptr},
                             {"count", -42},
                             {"empty", nlohmann::json::array()},
                             {"flag", false},
                             {"names", texts},
                             {"nested", {nlohmann::json::object(), nlohmann::json::array(), true}},
                             {"optional", "set"}};
  EXPECT_EQ(record.take(), dump_json(expected));
  // dump_json writes containers and strings itself: byte for byte what nlohmann writes.
  nlohmann::json mixed = expected;
  // Number edges: the largest unsigned 64-bit value, which does not fit a signed one, a very large
  // exponent and negative zero.
  mixed["numbers"] = {0, -1, std::uint64_t{18446744073709551615u}, 0.5, 1e300, -0.0};
  // Keys need the same escaping and replacement as values, so these hold a quote, a line break and
  // an invalid byte.
  mixed["caf\xc3\xa9 \"key\"\n"] = {{"bad \xff", texts}, {"deep", {{"x", {nullptr, "\x7f"}}}}};
  // JSON has no binary type; nlohmann writes such a value as an object, and dump_json has to match
  // that too.
  mixed["binary"] = nlohmann::json::binary({1, 2, 3});
  for (const nlohmann::json& value : {mixed, nlohmann::json(texts), nlohmann::json("cut \xe2\x82"),
                                      nlohmann::json(3.25), nlohmann::json::object()})
    EXPECT_EQ(dump_json(value), value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
}

TEST(RequestLogWriter, WritesEveryLineInOrderOffTheAnsweringThreadsBeforeItEnds) {
  std::promise<void> open_gate;
  std::shared_future<void> gate = open_gate.get_future().share();
  std::vector<std::string> written;
  std::thread::id sink_thread;
  {
    // The sink uses variables declared outside this block, so they outlive the log. With a limit
    // of 4, one line sits in the stuck sink and four wait in the queue, which is why the first
    // loop records five.
    RequestLog log(
        [&](std::string_view line) {
          // The first line holds the writer up, as a stalled terminal would.
          if (written.empty()) gate.wait();
          sink_thread = std::this_thread::get_id();
          written.emplace_back(line);
        },
        4);
    // While the sink is stuck, the queue still takes lines up to its limit without blocking.
    for (int number = 0; number < 5; ++number) log.record("GET", "/" + std::to_string(number), 200, {});
    // Past the limit recording waits for room instead of losing lines.
    std::thread more([&] {
      // Runs on its own thread because it blocks once the queue is full. On the test's thread it
      // would never get to opening the gate, and both sides would wait forever.
      for (int number = 5; number < 300; ++number) log.record("GET", "/" + std::to_string(number), 200, {});
    });
    open_gate.set_value();
    // Must come before the block ends: destroying a thread that was not joined terminates the
    // program.
    more.join();
  }
  // 5 lines and then 295. The log is gone by now, so it must have written out what was still
  // queued, and nothing else touches the list while it is read.
  ASSERT_EQ(written.size(), 300u);
  for (int number = 0; number < 300; ++number)
    EXPECT_EQ(written[number], "GET /" + std::to_string(number) + " 200 0.0ms");
  EXPECT_NE(sink_thread, std::this_thread::get_id());
}

TEST_F(ApiTest, ATakenPortIsAFailureNotACrash) {
  start();
  ServerOptions options;
  options.port = port();
  options.internal_token = std::string(test_token);
  // A folder of its own, so that the port is the only thing the two servers compete for.
  options.data_folder = folder_.path() / "second";
  options.pages = std::make_shared<FolderPageSource>(frontend_folder());
  auto second = Server::open(std::move(options));
  // The error text can be read only from a failed result, so the test stops if the second server
  // did open.
  ASSERT_FALSE(second);
  EXPECT_NE(second.error().find(std::to_string(port())), std::string::npos) << second.error();
  EXPECT_EQ(get("/api/health", bearer()).status, 200);
}

TEST_F(ApiTest, ASlowRequestDoesNotHoldUpOthers) {
  std::promise<void> release;
  // A shared future can be copied, so the handler can hold its own by value.
  std::shared_future<void> released = release.get_future().share();
  start({{HttpMethod::get, "/api/test/slow", [released](const ApiRequest&) -> Result<ApiResponse> {
            // Answers 500 if the test never gets to release it, which happens only when the
            // other requests could not be served in the meantime.
            if (released.wait_for(20s) != std::future_status::ready) return failure("never released");
            return ApiResponse::json({{"slow", true}});
          }}});
  // Sent from another thread, since get returns only once the answer is there.
  auto slow = std::async(std::launch::async, [this] { return get("/api/test/slow", bearer()); });

  // The front end's batch: ten requests at once on their own connections.
  std::vector<std::future<HttpAnswer>> batch;
  for (int index = 0; index < 10; ++index) {
    batch.push_back(std::async(std::launch::async, [this] { return get("/api/health", bearer()); }));
  }
  // All ten answers are collected before the release. A server that took requests one at a time
  // would keep them waiting until the handler gave up after 20 seconds, and the slow request would
  // then come back as 500 in the last check.
  for (auto& answer : batch) EXPECT_EQ(answer.get().status, 200);
  release.set_value();
  EXPECT_EQ(slow.get().status, 200);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
