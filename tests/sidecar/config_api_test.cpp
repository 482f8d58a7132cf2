// The settings record: defaults, validation, persistence across restarts, and the browser access
// password that is stored hashed and never answered.
#include <gtest/gtest.h>
#include <sodium.h>

#include "sidecar/store/database.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;

// Each test calls start itself. The helpers ask for port() on every request, so they keep working
// after a restart that brings a different port.
class ConfigApiTest : public ServerTest {
 protected:
  json config() {
    HttpAnswer answer = get("/api/config", bearer());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json();
  }
  // Returns the whole answer unchecked, because many tests expect a refusal and look at its code.
  HttpAnswer patch(const json& body) { return send_json(port(), http::verb::patch, "/api/config", body); }
  // The old server has to be gone before the new one opens the same data folder; what the new one
  // answers can then only come from the disk.
  void restart() {
    server_.reset();
    start();
  }
  // Every row of the secrets table, so a test can see what was stored for a password.
  std::vector<std::string> stored_secrets() {
    auto database = Database::open(data_folder() / database_file_name);
    EXPECT_TRUE(database) << database.error();
    auto rows = (*database)->with_connection([](Connection& connection) -> Result<std::vector<std::string>> {
      // Name and hash are joined by one space, and the password test splits them again at the
      // first one.
      auto statement = connection.prepare("SELECT name || ' ' || password_hash FROM secrets");
      if (!statement) return failure(statement.error());
      std::vector<std::string> values;
      while (statement->step().value_or(false)) values.push_back(statement->text(0));
      return values;
    });
    // A failed query gives one placeholder row instead of none, so a test that expects an empty
    // table can't pass by mistake.
    return rows.value_or(std::vector<std::string>{"(unreadable)"});
  }
};

TEST_F(ConfigApiTest, AFreshServerAnswersEveryReadableKeyWithItsDefault) {
  start();
  json answer = config();
  const json expected = {
      {"browserAccess", false},
      {"showSystemTray", true},
      {"taskTokenBudget", 0},
      {"telemetry", true},
      {"desktopNotifications", true},
      {"autoModel", true},
      {"modelEscalation", true},
      {"maxAutoEscalations", 2},
      {"rateLimitBehavior", "fallback"},
      {"rateLimitFallbackAdapter", ""},
      {"learningMode", false},
      {"autoUpdate", true},
      {"updateChannel", "stable"},
      {"adversarialVerify", false},
      {"autopilot", false},
      {"unsafeCliMode", false},
      {"agentOutputStyle", "concise"},
      {"sandboxEngine", "worktree"},
      {"sandboxMemoryMB", 2048},
      {"sandboxCpus", 2},
      {"sandboxNetworkPolicy", "none"},
      {"sandboxTimeout", 30},
      {"language", "en"},
  };
  // Compared key by key, so further keys in the answer, such as homePath, whose value depends on
  // the machine, don't break the test.
  for (const auto& [key, value] : expected.items()) EXPECT_EQ(answer[key], value) << key;
  EXPECT_TRUE(answer["homePath"].is_string());
  // These can be set through a PATCH but are left out of what a GET answers.
  for (const char* write_only : {"browserAccessPassword", "sandboxWslDistro", "sandboxDockerViaWsl"}) {
    EXPECT_FALSE(answer.contains(write_only)) << write_only;
  }
}

TEST_F(ConfigApiTest, ChangesAreKeptAcrossARestart) {
  start();
  ASSERT_EQ(patch({{"learningMode", true}}).status, 200);
  // The changes are spread over several requests, so the test also shows that a later one leaves
  // the keys of an earlier one alone.
  ASSERT_EQ(patch({{"updateChannel", "preview"}, {"sandboxMemoryMB", 4096}}).status, 200);
  ASSERT_EQ(patch({{"rateLimitBehavior", "wait"}}).status, 200);
  ASSERT_EQ(patch({{"rateLimitFallbackAdapter", ""}}).status, 200);
  ASSERT_EQ(patch({{"sandboxWslDistro", "Ubuntu-22.04"}, {"sandboxDockerViaWsl", true}}).status, 200);
  restart();

  json answer = config();
  EXPECT_EQ(answer["learningMode"], true);
  EXPECT_EQ(answer["updateChannel"], "preview");
  EXPECT_EQ(answer["sandboxMemoryMB"], 4096);
  EXPECT_EQ(answer["rateLimitBehavior"], "wait");
  EXPECT_EQ(answer["telemetry"], true);  // untouched keys keep their defaults
  // Being accepted is all that can be checked for a key that is never answered.
  EXPECT_FALSE(answer.contains("sandboxWslDistro"));

  // A typed size between the field's steps is kept as typed.
  ASSERT_EQ(patch({{"sandboxMemoryMB", 300}}).status, 200);
  EXPECT_EQ(config()["sandboxMemoryMB"], 300);
}

TEST_F(ConfigApiTest, RefusesValuesOutsideEachKeysRangeAndChangesNothing) {
  start();
  struct Case {
    json body;
    const char* code;
  };
  // The inner double braces make each body an object with one key; a single pair of braces would
  // give a two-element array. Several values lie just outside a range, such as 255 and 16385 for
  // the memory, and 2.5 fails because a count must be whole.
  const Case cases[] = {
      {{{"learningMode", "yes"}}, "INVALID_SETTING"},
      {{{"maxAutoEscalations", 4}}, "INVALID_SETTING"},
      {{{"maxAutoEscalations", 2.5}}, "INVALID_SETTING"},
      {{{"taskTokenBudget", -1}}, "INVALID_SETTING"},
      {{{"sandboxMemoryMB", 255}}, "INVALID_SETTING"},
      {{{"sandboxMemoryMB", 16385}}, "INVALID_SETTING"},
      {{{"sandboxCpus", 0}}, "INVALID_SETTING"},
      {{{"sandboxTimeout", 121}}, "INVALID_SETTING"},
      {{{"rateLimitBehavior", "retry"}}, "INVALID_SETTING"},
      {{{"updateChannel", "nightly"}}, "INVALID_SETTING"},
      {{{"sandboxEngine", ""}}, "INVALID_SETTING"},
      {{{"sandboxWslDistro", "-bad"}}, "INVALID_SETTING"},
      {{{"autopilot", nullptr}}, "INVALID_SETTING"},
      {{{"homePath", "/tmp"}}, "READ_ONLY_SETTING"},
      {{{"userName", "Mallory"}}, "READ_ONLY_SETTING"},
      {{{"colour", "blue"}}, "UNKNOWN_SETTING"},
      // One bad key spoils the whole change.
      {{{"learningMode", true}, {"sandboxCpus", 99}}, "INVALID_SETTING"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.body.dump());
    HttpAnswer answer = patch(test.body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.json()["code"], test.code);
  }
  // The last case paired a valid learningMode with a bad sandboxCpus. The json object keeps its
  // keys sorted, so learningMode comes first, and a server that stored keys while still checking
  // would answer true here.
  EXPECT_EQ(config()["learningMode"], false);

  for (const char* body : {"", "[1, 2]", "{broken"}) {
    SCOPED_TRACE(body);
    // Sent as raw text, because a json value can't hold an empty or broken body. A well-formed
    // array is refused too, since a change has to be an object.
    HttpAnswer answer = send_request(port(), http::verb::patch, "/api/config", json_headers(), body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.json()["code"], "BAD_REQUEST");
  }
}

TEST_F(ConfigApiTest, BrowserAccessTakesAPasswordThatIsStoredHashedAndNeverAnswered) {
  start();
  const std::string password = "correct horse battery staple";

  // Switched on first, the password comes after; only whether one is set is answered.
  ASSERT_EQ(patch({{"browserAccess", true}}).status, 200);
  EXPECT_EQ(config()["browserAccess"], true);
  EXPECT_EQ(config()["browserAccessPasswordSet"], false);
  // Whether a password is set follows from the stored secret, so a client can't claim it directly.
  EXPECT_EQ(patch({{"browserAccessPasswordSet", true}}).json()["code"], "READ_ONLY_SETTING");

  HttpAnswer together = patch({{"browserAccess", true}, {"browserAccessPassword", password}});
  ASSERT_EQ(together.status, 200) << together.body;
  // The answer to the change itself must not repeat the password either, not only later reads.
  EXPECT_EQ(together.body.find(password), std::string::npos);
  EXPECT_EQ(config()["browserAccess"], true);
  EXPECT_EQ(config()["browserAccessPasswordSet"], true);
  EXPECT_EQ(config().dump().find(password), std::string::npos);

  std::vector<std::string> secrets = stored_secrets();
  ASSERT_EQ(secrets.size(), 1u);
  EXPECT_EQ(secrets[0].find(password), std::string::npos);
  std::string hash = secrets[0].substr(secrets[0].find(' ') + 1);
  // libsodium's hash string carries its own salt and cost settings, so the stored text and the
  // password are enough to verify. The function returns 0 on a match.
  EXPECT_EQ(crypto_pwhash_str_verify(hash.c_str(), password.data(), password.size()), 0);

  // Turning it off and on again keeps the stored password.
  ASSERT_EQ(patch({{"browserAccess", false}}).status, 200);
  ASSERT_EQ(patch({{"browserAccess", true}}).status, 200);
  EXPECT_EQ(config()["browserAccess"], true);

  // Removing the password (null or empty) turns browser access off with it.
  for (const json& removal : {json(nullptr), json("")}) {
    // The password is set anew in each round, so the empty string has something to remove after
    // null has already removed it once.
    ASSERT_EQ(patch({{"browserAccessPassword", password}, {"browserAccess", true}}).status, 200);
    ASSERT_EQ(patch({{"browserAccessPassword", removal}}).status, 200);
    EXPECT_EQ(config()["browserAccess"], false);
    // The row is deleted, not left behind with an empty hash.
    EXPECT_TRUE(stored_secrets().empty());
  }
  // Anyone who reaches the address may guess: twelve characters at least, counted as characters.
  const std::pair<json, unsigned> candidates[] = {
      {1234, 400},
      {"a", 400},
      {"abcdefghijk", 400},
      {"abcdefghijkl", 200},
      {"\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4", 400},
      {"\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4\u00e4", 200},
  };
  for (const auto& [candidate, status] : candidates) {
    HttpAnswer answer = patch({{"browserAccessPassword", candidate}});
    EXPECT_EQ(answer.status, status) << candidate.dump();
    if (status == 400) {
      EXPECT_EQ(answer.json()["code"], "INVALID_SETTING") << candidate.dump();
    }
  }
}

}  // namespace
}  // namespace kestrune::sidecar::testing
