// The sign-in hand-over: tokens are kept only in the private database, never answered or logged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "sidecar/store/database.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;

// Drives the sign-in hand-over through HTTP against a running server, then looks at the outcome
// from the outside: the status route, the credential rows in the database file, the answers and
// the log lines. A test calls start() first, because the requests need its port.
// stored_credentials() opens a connection of its own beside the server's, so it sees what was
// committed and not what the server merely holds in memory.
class SignInApiTest : public ServerTest {
 protected:
  json status() { return get("/api/pro/status", bearer()).json(); }
  // Each stored credential as "name secret refresh".
  std::vector<std::string> stored_credentials() {
    auto database = Database::open(data_folder() / database_file_name);
    EXPECT_TRUE(database) << database.error();
    std::vector<std::string> rows;
    (void)(*database)->with_connection([&](Connection& connection) -> Result<void> {
      // Sorting by name gives a fixed row order, so the tests can compare whole lists: "account"
      // comes before "github" whichever was stored first.
      auto statement = connection.prepare("SELECT name, secret, refresh_secret FROM credentials ORDER BY name");
      if (!statement) return failure(statement.error());
      while (*statement->step()) {
        // A null refresh token becomes "-", which keeps it apart from an empty one: a hand-over
        // with just the token "acc-2" reads "account acc-2 -".
        rows.push_back(statement->text(0) + " " + statement->text(1) + " " +
                       statement->optional_text(2).value_or("-"));
      }
      return {};
    });
    return rows;
  }
};

TEST_F(SignInApiTest, AHandOverSignsInAndKeepsTheTokensOnlyInThePrivateDatabase) {
  start();
  EXPECT_EQ(status()["authenticated"], false);

  const HttpAnswer handed =
      send_json(port(), http::verb::post, "/api/pro/auth/callback", {{"token", "acc-secret"}, {"refresh_token", "ref-secret"}});
  EXPECT_EQ(handed.status, 200) << handed.body;
  const HttpAnswer github = send_json(port(), http::verb::post, "/api/github/auth/store-token", {{"token", "gh-secret"}});
  EXPECT_EQ(github.status, 200) << github.body;

  const json account = status();
  EXPECT_EQ(account["authenticated"], true);
  EXPECT_EQ(account["orgs"], json::array());
  EXPECT_EQ(stored_credentials(), (std::vector<std::string>{"account acc-secret ref-secret", "github gh-secret -"}));

  // A second sign-in replaces the tokens, never adds a second account.
  EXPECT_EQ(send_json(port(), http::verb::post, "/api/pro/auth/callback", {{"token", "acc-2"}}).status, 200);
  // The second hand-over had no refresh token, so the old "ref-secret" must be gone too and not
  // stay paired with the new token. The GitHub row is untouched.
  EXPECT_EQ(stored_credentials(), (std::vector<std::string>{"account acc-2 -", "github gh-secret -"}));

  struct stat info {};
  ASSERT_EQ(::stat((data_folder() / database_file_name).c_str(), &info), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner,
  // nothing for group or others.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  for (const std::string& answer : {handed.body, github.body, get("/api/pro/status", bearer()).body}) {
    EXPECT_EQ(answer.find("secret"), std::string::npos) << answer;
  }
  for (const std::string& line : server_->log_lines()) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

TEST_F(SignInApiTest, AHandOverWithoutATokenOrWithoutTheInternalTokenChangesNothing) {
  start();
  // A valid sign-in comes first so the refused requests have something to damage.
  ASSERT_EQ(send_json(port(), http::verb::post, "/api/pro/auth/callback", {{"token", "good"}, {"refresh_token", "r"}}).status, 200);

  const struct {
    const char* path;
    std::string body;
    unsigned status;
  } refused[] = {
      {"/api/pro/auth/callback", R"({"token":"","refresh_token":""})", 400},
      {"/api/pro/auth/callback", R"({"refresh_token":"r2"})", 400},
      {"/api/pro/auth/callback", R"({"token":5})", 400},
      {"/api/pro/auth/callback", "not json", 400},
      {"/api/github/auth/store-token", R"({"token":""})", 400},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(send_request(port(), http::verb::post, c.path, json_headers(), c.body).status, c.status);
  }
  // The body sent with these headers is valid, so the 401 can come from the absent bearer token
  // alone and not from the body checks.
  const Headers without_credentials = {{"Content-Type", "application/json"}};
  EXPECT_EQ(send_request(port(), http::verb::post, "/api/pro/auth/callback", without_credentials,
                         R"({"token":"intruder"})")
                .status,
            401);
  // One row also shows that the empty GitHub token stored nothing.
  EXPECT_EQ(stored_credentials(), (std::vector<std::string>{"account good r"}));
  EXPECT_EQ(status()["authenticated"], true);
}

}  // namespace
}  // namespace kestrune::sidecar::testing
