// A change sent twice with one Idempotency-Key is applied once; the repeat gets the first answer.
#include <gtest/gtest.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <nlohmann/json.hpp>
#include <regex>
#include <thread>

#include "sidecar/store/database.h"
#include "sidecar/store/migrations.h"
#include "sidecar/store/schema.h"
#include "tests/sidecar/support/child_process.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;
using namespace std::chrono_literals;

// A route that counts how often it was really applied and says so in its answer.
Route counting_route(HttpMethod method, std::string pattern, std::shared_ptr<std::atomic<int>> applied,
                     unsigned status = 201) {
  return {method, std::move(pattern), [applied, status](const ApiRequest& request) -> Result<ApiResponse> {
            // The raised value is kept in a local, so an answer carries the number of its own
            // application even if another request raises the counter meanwhile. The first call
            // with body "one" answers "applied 1 with one"; a replay shows by the number standing
            // still.
            int count = ++*applied;
            return ApiResponse{status, "text/plain; charset=utf-8",
                               "applied " + std::to_string(count) + " with " + std::string(request.body)};
          }};
}

// Starts from the bearer headers so that a request gets past authentication, and adds the key
// exactly as given, which lets a test send an empty or malformed one.
Headers with_key(std::string key) {
  Headers headers = bearer();
  headers.emplace_back("Idempotency-Key", std::move(key));
  headers.emplace_back("Content-Type", "application/json");
  return headers;
}

// Does no setup of its own: each test calls start() itself, because the routes it counts with are
// handed over there.
class IdempotencyHttpTest : public ServerTest {};

TEST_F(IdempotencyHttpTest, RepeatedKeyReplaysTheFirstAnswerAndAppliesOnce) {
  auto applied = std::make_shared<std::atomic<int>>(0);
  start({counting_route(HttpMethod::post, "/api/test/items", applied)});

  HttpAnswer first = send_request(port(), http::verb::post, "/api/test/items", with_key("key-1"), "one");
  HttpAnswer repeat = send_request(port(), http::verb::post, "/api/test/items", with_key("key-1"), "one");

  EXPECT_EQ(applied->load(), 1);
  EXPECT_EQ(first.status, 201);
  EXPECT_EQ(repeat.status, first.status);
  EXPECT_EQ(repeat.body, "applied 1 with one");
  // The route answers plain text, so this shows that a replay brings back the content type along
  // with the status and the body.
  EXPECT_EQ(repeat.header("content-type"), "text/plain; charset=utf-8");
}

TEST_F(IdempotencyHttpTest, AKeyIsBoundToItsRequest) {
  auto applied = std::make_shared<std::atomic<int>>(0);
  start({counting_route(HttpMethod::post, "/api/test/items", applied)});
  ASSERT_EQ(send_request(port(), http::verb::post, "/api/test/items", with_key("key-1"), "one").status, 201);

  // The same key with another body is another request: neither applied nor given the first answer.
  HttpAnswer other = send_request(port(), http::verb::post, "/api/test/items", with_key("key-1"), "two");
  EXPECT_EQ(other.status, 422);
  EXPECT_EQ(other.json()["code"], "IDEMPOTENCY_KEY_REUSED");
  EXPECT_FALSE(other.json()["error"].get<std::string>().empty());
  EXPECT_EQ(applied->load(), 1);
  // The first request, repeated as it was, still gets its answer.
  EXPECT_EQ(send_request(port(), http::verb::post, "/api/test/items", with_key("key-1"), "one").body,
            "applied 1 with one");
}

TEST_F(IdempotencyHttpTest, OnlyTheSameMethodPathAndKeyReplay) {
  auto applied = std::make_shared<std::atomic<int>>(0);
  start({counting_route(HttpMethod::post, "/api/test/items/:id", applied),
         counting_route(HttpMethod::put, "/api/test/items/:id", applied),
         counting_route(HttpMethod::patch, "/api/test/items/:id", applied),
         counting_route(HttpMethod::delete_, "/api/test/items/:id", applied),
         counting_route(HttpMethod::get, "/api/test/items/:id", applied, 200)});
  struct Step {
    http::verb method;
    const char* target;
    const char* key;  // null: no Idempotency-Key
    // A running total: all five routes share one counter, so each number depends on the steps
    // before it, and moving or adding a step shifts those that follow. A step with the same number
    // as the one before it was replayed.
    int applied_after;
  };
  const Step steps[] = {
      {http::verb::post, "/api/test/items/a", "k", 1},
      {http::verb::post, "/api/test/items/a", "k", 1},      // replay
      {http::verb::post, "/api/test/items/a?x=1", "k", 1},  // the query is not part of the scope
      {http::verb::post, "/api/test/items/%61", "k", 1},    // another spelling of the same path
      {http::verb::post, "/api/%74est/items/a", "k", 1},
      {http::verb::post, "/api/test/items/b", "k", 2},  // other path
      {http::verb::put, "/api/test/items/a", "k", 3},   // other method
      {http::verb::put, "/api/test/items/a", "k", 3},
      {http::verb::patch, "/api/test/items/a", "k", 4},
      {http::verb::delete_, "/api/test/items/a", "k", 5},
      {http::verb::delete_, "/api/test/items/a", "k", 5},
      {http::verb::post, "/api/test/items/a", "other", 6},  // other key
      {http::verb::post, "/api/test/items/a", nullptr, 7},  // no key
      {http::verb::post, "/api/test/items/a", nullptr, 8},
      {http::verb::get, "/api/test/items/a", "k", 9},  // reads are never replayed
      {http::verb::get, "/api/test/items/a", "k", 10},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(std::string(http::to_string(step.method)) + " " + step.target + " key " +
                 (step.key ? step.key : "none"));
    // The null check must come first, since a std::string cannot be built from a null pointer. A
    // step without a key sends the bearer headers alone.
    Headers headers = step.key ? with_key(step.key) : bearer();
    HttpAnswer answer = send_request(port(), step.method, step.target, headers);
    // A refused request would leave the counter unchanged too and look like a replay, so each
    // answer must also be a success.
    EXPECT_LT(answer.status, 300u);
    EXPECT_EQ(applied->load(), step.applied_after);
  }
}

TEST_F(IdempotencyHttpTest, ConcurrentDuplicatesApplyOnceAndAllGetTheFirstAnswer) {
  auto applied = std::make_shared<std::atomic<int>>(0);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  start({{HttpMethod::post, "/api/test/slow", [applied, released](const ApiRequest&) -> Result<ApiResponse> {
            // Counted before the wait, so a duplicate that got into the handler would show in the
            // counter at once and would answer with a number above 1.
            int count = ++*applied;
            // Held open so the duplicates arrive while the first one is still being applied.
            released.wait_for(10s);
            return ApiResponse::json({{"applied", count}}, 201);
          }}});

  constexpr int duplicates = 6;
  std::vector<std::future<HttpAnswer>> answers;
  for (int index = 0; index < duplicates; ++index) {
    // The async policy gives each request a thread of its own. A deferred one would run only at
    // get(), after the release, and the requests would then follow one another instead of
    // overlapping.
    answers.push_back(std::async(std::launch::async, [this] {
      return send_request(port(), http::verb::post, "/api/test/slow", with_key("same"));
    }));
  }
  // Time for the six requests to reach the server while the handler is held. Nothing checks that
  // they did: one that comes later is answered from the stored result and passes as well, so a
  // shorter sleep weakens the test without failing it.
  std::this_thread::sleep_for(200ms);
  release.set_value();
  for (auto& answer : answers) {
    HttpAnswer result = answer.get();
    EXPECT_EQ(result.status, 201);
    EXPECT_EQ(result.json()["applied"], 1);
  }
  EXPECT_EQ(applied->load(), 1);
}

TEST_F(IdempotencyHttpTest, ServerErrorsAreNotKeptSoARetryAppliesAgain) {
  auto calls = std::make_shared<std::atomic<int>>(0);
  start({{HttpMethod::post, "/api/test/flaky", [calls](const ApiRequest&) -> Result<ApiResponse> {
            // Only the first call fails. Its 500 must leave the key free, or the retry would get
            // the failure back instead of reaching the second call.
            if (++*calls == 1) return failure("disk full");
            return ApiResponse::json({{"call", calls->load()}}, 201);
          }}});
  EXPECT_EQ(send_request(port(), http::verb::post, "/api/test/flaky", with_key("k")).status, 500);
  HttpAnswer retry = send_request(port(), http::verb::post, "/api/test/flaky", with_key("k"));
  EXPECT_EQ(retry.status, 201);
  // The successful retry is what the key now stands for. Had this third request been applied, its
  // body would say call 3 and the counter below would be 3 instead of 2.
  EXPECT_EQ(send_request(port(), http::verb::post, "/api/test/flaky", with_key("k")).body, retry.body);
  EXPECT_EQ(calls->load(), 2);
}

TEST_F(IdempotencyHttpTest, MalformedKeysAreRefused) {
  auto applied = std::make_shared<std::atomic<int>>(0);
  start({counting_route(HttpMethod::post, "/api/test/items", applied)});
  // An empty key counts as malformed, not as absent: a request without the header is applied, as
  // the table of steps above shows, while this one is refused with 400.
  for (const std::string& key : {std::string(), std::string(256, 'k'), std::string("with blank")}) {
    SCOPED_TRACE("key of " + std::to_string(key.size()) + " characters");
    HttpAnswer answer = send_request(port(), http::verb::post, "/api/test/items", with_key(key));
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.json()["code"], "INVALID_IDEMPOTENCY_KEY");
  }
  EXPECT_EQ(applied->load(), 0);
}

// The create routes keep the key's answer in the transaction that stores their record. A key
// write that fails (as a crash between the two would leave it) takes the record with it, so the
// retry with the same key makes the one record there is.
TEST_F(IdempotencyHttpTest, ARecordAndItsKeysAnswerCommitTogether) {
  start();
  struct Create {
    const char* target;
    nlohmann::json body;
    const char* table;
  };
  const Create creates[] = {
      {"/api/goals", {{"title", "Keyed goal"}, {"pipelineProfileId", "profile-default"}}, "goals"},
      {"/api/tasks", {{"title", "Keyed task"}}, "tasks"},
      {"/api/quick-launch", {{"prompt", "Say hello"}, {"adapter", "claude"}}, "goals"},
      {"/api/missions", {{"intent", "Say hello"}}, "missions"},
  };
  // Reads the table directly, past the routes. COUNT(*) yields one row even for an empty table, so
  // only the error of the step is looked at. A failed query fails the test and returns -1, which
  // no real count equals.
  auto count = [this](std::string_view table) {
    auto counted = server_->database().with_connection([&](Connection& connection) -> Result<std::int64_t> {
      auto statement = connection.prepare("SELECT COUNT(*) FROM " + std::string(table));
      if (!statement) return failure(statement.error());
      if (auto row = statement->step(); !row) return failure(row.error());
      return statement->integer(0);
    });
    EXPECT_TRUE(counted) << counted.error();
    return counted ? *counted : -1;
  };
  for (const Create& create : creates) {
    SCOPED_TRACE(create.target);
    std::string key = std::string("crash-") + create.target;
    std::int64_t before = count(create.table);
    // ABORT undoes only the failing insert and leaves the transaction open, so the record written
    // in it disappears only if the route rolls the whole transaction back. That is what the
    // unchanged count below proves.
    insert(
        "CREATE TRIGGER key_write_fails BEFORE INSERT ON idempotency_records"
        " BEGIN SELECT RAISE(ABORT, 'the key was not written'); END;");
    HttpAnswer cut_short =
        send_request(port(), http::verb::post, create.target, with_key(key), create.body.dump());
    EXPECT_EQ(cut_short.status, 500u) << cut_short.body;
    EXPECT_EQ(count(create.table), before);

    // Must go before the retry, which has to store its key, and before the next route, whose
    // CREATE TRIGGER would fail on a name already taken.
    insert("DROP TRIGGER key_write_fails");
    HttpAnswer retry =
        send_request(port(), http::verb::post, create.target, with_key(key), create.body.dump());
    EXPECT_EQ(retry.status, 201u) << retry.body;
    HttpAnswer repeat =
        send_request(port(), http::verb::post, create.target, with_key(key), create.body.dump());
    EXPECT_EQ(repeat.status, 201u);
    EXPECT_EQ(repeat.body, retry.body);
    EXPECT_EQ(count(create.table), before + 1);
  }
}

// The server process killed again and again while the page creates goals, each with a key of its
// own that it sends again until it has an answer: every goal is there once, whether its answer
// came back before the kill or only for the retry after it.
TEST(IdempotencyCrashTest, KilledServersNeitherDoubleNorLoseAKeyedCreate) {
  // Shared by all the servers started below: each one opens the same data folder, so what was
  // committed before a kill is there for the next process.
  TemporaryFolder folder;
  write_frontend(folder.path() / "dist");
  const std::map<std::string, std::string> environment = {
      {"KESTRUNE_DATA_DIR", (folder.path() / "data").string()},
      {"KESTRUNE_FRONTEND_DIR", (folder.path() / "dist").string()}};
  // Port 0 lets the system pick a free port, which the server then prints. Reading that line also
  // waits until it listens, so requests can follow at once. When the line does not match, the port
  // returned is 0 and the caller's assertion stops the test.
  auto start_server = [&] {
    auto server = std::make_unique<ChildProcess>(
        KESTRUNE_SERVER_EXECUTABLE,
        std::vector<std::string>{"--port", "0", "--internal-token", std::string(test_token)}, environment);
    std::smatch found;
    std::string ready = server->read_stdout_line();
    EXPECT_TRUE(std::regex_search(ready, found, std::regex(R"(listening on http://127\.0\.0\.1:(\d+)$)")))
        << ready;
    return std::pair{std::move(server),
                     found.empty() ? std::uint16_t{0} : static_cast<std::uint16_t>(std::stoi(found[1]))};
  };
  // The goal the answer names; none when no 201 came, and then `why` says what came instead.
  std::string why;
  // Title and key both come from the same number, so sending a key again repeats the request
  // exactly. With another body the key would be refused as reused instead of replayed.
  auto create = [&why](std::uint16_t port, int key) -> std::optional<std::string> {
    try {
      HttpAnswer answer =
          send_request(port, http::verb::post, "/api/goals", with_key("storm-" + std::to_string(key)),
                       nlohmann::json{{"title", "Goal " + std::to_string(key)}}.dump());
      if (answer.status == 201) return answer.json()["id"].get<std::string>();
      why = std::to_string(answer.status) + " " + answer.body;
    } catch (const std::exception& error) {
      // The server was killed under the request: its answer never came.
      why = error.what();
    }
    return std::nullopt;
  };

  constexpr int kills = 8;
  std::map<int, std::string> acknowledged;  // key -> the goal its answer named
  int next_key = 0;
  std::optional<int> unanswered;
  for (int kill = 0; kill < kills; ++kill) {
    auto [server, port] = start_server();
    ASSERT_NE(port, 0);
    std::atomic<bool> killed = false;
    // While it runs, this thread alone touches the acknowledged goals, the next key and the
    // unanswered one. The main thread reads them only after the join, so they need no lock.
    std::thread page([&, port] {
      while (!killed) {
        // An unanswered key goes first. If key 5 gets no answer, next_key stays 5 and the thread
        // ends; the next server is sent 5 again, and 6 only once 5 is answered.
        int key = unanswered.value_or(next_key);
        auto id = create(port, key);
        if (!id) {
          unanswered = key;
          return;
        }
        acknowledged[key] = *id;
        unanswered.reset();
        if (key == next_key) ++next_key;
      }
    });
    // A different moment of the stream of creates each time.
    std::this_thread::sleep_for(std::chrono::milliseconds(20 + 17 * kill));
    // SIGKILL cannot be caught, so the server gets no chance to finish or tidy up. It is sent
    // before the flag is set, so that the page is still creating goals when the process dies,
    // after 20 ms in the first round and 139 ms in the last.
    server->send_signal(SIGKILL);
    killed = true;
    page.join();
    server->wait();
  }

  auto [server, port] = start_server();
  ASSERT_NE(port, 0);
  // The last kill may have left a key without an answer. It is settled here, so that every key
  // sent has a goal to compare with.
  if (unanswered) {
    auto id = create(port, *unanswered);
    ASSERT_TRUE(id) << why;
    acknowledged[*unanswered] = *id;
  }
  // Keeps the test from passing on next to nothing: with eight kills, at least nine creates must
  // have been answered.
  ASSERT_GT(acknowledged.size(), static_cast<std::size_t>(kills));
  // Each key is sent once more to the last server. A goal that had been lost would be made anew
  // under another id, and the comparison would fail.
  for (const auto& [key, id] : acknowledged) EXPECT_EQ(create(port, key), id) << "key " << key << ": " << why;
  HttpAnswer goals = send_request(port, http::verb::get, "/api/goals?limit=500", bearer());
  // Matching ids would not reveal a second goal that no answer ever named; the total does, as it
  // must equal the number of keys.
  EXPECT_EQ(goals.json()["total"], acknowledged.size());
  server->send_signal(SIGTERM);
  EXPECT_EQ(server->wait(), 0);
}

// The guard on its own, with a clock the test moves.
class IdempotencyGuardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = Database::open(folder_.path() / "test.db");
    ASSERT_TRUE(opened) << opened.error();
    database_ = std::move(*opened);
    ASSERT_TRUE(apply_migrations(*database_, schema_migrations()));
    repository_ = std::make_unique<IdempotencyRepository>(*database_);
  }

  // The clock reads now_ at each call, so moving it also reaches a guard that is already built. It
  // captures the fixture, which must therefore outlive the guard.
  IdempotencySettings settings(std::chrono::milliseconds in_flight_wait = 30s) {
    IdempotencySettings result;
    result.in_flight_wait = in_flight_wait;
    result.clock = [this] { return now_; };
    return result;
  }

  // Members are destroyed in reverse order: the repository before the database it refers to, and
  // the folder last, once the database in it is closed.
  TemporaryFolder folder_;
  std::unique_ptr<Database> database_;
  std::unique_ptr<IdempotencyRepository> repository_;
  std::chrono::system_clock::time_point now_ = std::chrono::system_clock::now();
};

TEST_F(IdempotencyGuardTest, KeysExpireAfterTheRetentionTime) {
  IdempotencyGuard guard(*repository_, settings());
  int applied = 0;
  auto apply = [&](const IdempotencyReservation&) -> Result<ApiResponse> {
    return ApiResponse::json({{"applied", ++applied}});
  };

  EXPECT_EQ(guard.run("POST /p", "k", "f", apply)->body, R"({"applied":1})");
  // The second run comes 9:59 after the first and is replayed; the third, at 10:01, is applied.
  // This also shows that a replay does not extend the retention: counted from the second run, only
  // two seconds would have passed.
  now_ += 9min + 59s;
  EXPECT_EQ(guard.run("POST /p", "k", "f", apply)->body, R"({"applied":1})");
  now_ += 2s;
  EXPECT_EQ(guard.run("POST /p", "k", "f", apply)->body, R"({"applied":2})");
  EXPECT_EQ(applied, 2);
}

TEST_F(IdempotencyGuardTest, ExpiredRecordsAreRemoved) {
  IdempotencyGuard guard(*repository_, settings());
  auto apply = [](const IdempotencyReservation&) -> Result<ApiResponse> { return ApiResponse::json({}); };
  for (int key = 0; key < 20; ++key) ASSERT_TRUE(guard.run("POST /p", std::to_string(key), "f", apply));
  now_ += 11min;
  // No separate cleanup is called: running one new key has to be enough to drop the twenty that
  // are 11 minutes old.
  ASSERT_TRUE(guard.run("POST /p", "fresh", "f", apply));

  // Asks the table itself, because the guard applies again for an expired key whether or not its
  // record is still stored.
  auto stored = database_->with_connection([](Connection& connection) -> Result<std::int64_t> {
    auto count = connection.prepare("SELECT COUNT(*) FROM idempotency_records");
    if (!count) return failure(count.error());
    if (auto row = count->step(); !row) return failure(row.error());
    return count->integer(0);
  });
  ASSERT_TRUE(stored) << stored.error();
  EXPECT_EQ(*stored, 1);
}

TEST_F(IdempotencyGuardTest, RepeatThatWaitsTooLongForTheFirstGetsAConflict) {
  IdempotencyGuard guard(*repository_, settings(20ms));
  std::promise<void> release;
  std::promise<void> first_running;
  std::thread first([&] {
    (void)guard.run("POST /p", "k", "f", [&](const IdempotencyReservation&) -> Result<ApiResponse> {
      first_running.set_value();
      release.get_future().wait();
      return ApiResponse::json({});
    });
  });
  // Makes sure the first run is inside its apply and holds the key. Otherwise the second could
  // take the key itself and be applied.
  first_running.get_future().wait();
  int second_applied = 0;
  auto second = guard.run("POST /p", "k", "f", [&](const IdempotencyReservation&) -> Result<ApiResponse> {
    ++second_applied;
    return ApiResponse::json({});
  });
  // The first run is let go only after the second has its answer, so the second can end only by
  // its 20 ms wait. Release and join come before the assertions, since leaving the test with a
  // joinable thread would terminate the process.
  release.set_value();
  first.join();

  ASSERT_TRUE(second);
  EXPECT_EQ(second->status, 409);
  EXPECT_EQ(second_applied, 0);
}

TEST_F(IdempotencyGuardTest, AThrowingApplyReleasesTheKey) {
  IdempotencyGuard guard(*repository_, settings(1s));
  EXPECT_THROW((void)guard.run("POST /p", "k", "f",
                               [](const IdempotencyReservation&) -> Result<ApiResponse> {
                                 throw std::runtime_error("boom");
                               }),
               std::runtime_error);
  // A key still held by the failed run would make this one wait out its second and get 409, so the
  // 201 shows that the key was released.
  auto again = guard.run("POST /p", "k", "f", [](const IdempotencyReservation&) -> Result<ApiResponse> {
    return ApiResponse::json({}, 201);
  });
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 201);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
