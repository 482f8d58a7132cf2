// The sign-in hand-over: a token is kept only once the sign-in service has named its account, and
// tokens live only in the private database, never answered or logged.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "loopback_http_server.h"
#include "sidecar/accounts/sign_in_settings.h"
#include "sidecar/store/database.h"
#include "support/loopback_https_server.h"
#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;
using kestrune::testing::LoopbackHttpServer;
using kestrune::testing::LoopbackHttpsServer;
using kestrune::testing::RecordedRequest;
using nlohmann::json;

// Runs the server against a loopback sign-in service whose answer depends only on the bearer token
// it receives, then compares three views of the outcome: the HTTP answer, the status route, and
// the credentials rows read straight from the database file. A hand-over posts a token, the server
// asks the service whose it is, and the tests check what was kept or left alone. Most test tokens
// contain the word "secret", so one text search finds a leak in an answer or a log line. The last
// test checks, without a server, which service origins are accepted.
const json ada_profile = {{"id", "user-42"},
                          {"name", "Ada Lovelace"},
                          {"github_login", "ada"},
                          {"email", "ada@example.test"},
                          {"avatar_url", "https://example.test/ada.png"},
                          {"orgs", {{{"id", "org-7"}, {"name", "Analytical"}, {"role", "owner"}}}},
                          {"team_org_id", "org-7"}};

// The name is compared with exact case. A request without the header gives an empty string, which
// matches no known token and so ends in the 401 at the bottom of sign_in_service_answer.
std::string authorization(const RecordedRequest& request) {
  for (const auto& [name, value] : request.headers) {
    if (name == "Authorization") return value;
  }
  return {};
}

// The sign-in service's answer to /api/auth/me, chosen by the bearer token.
std::string sign_in_service_answer(const RecordedRequest& request) {
  // Any other method or path gets a 404, so a server that asked the wrong question would fail the
  // successful hand-overs too.
  if (request.method != "GET" || request.target != "/api/auth/me")
    return LoopbackHttpServer::answer(404, "{}");
  const std::string token = authorization(request);
  if (token == "Bearer acc-secret") return LoopbackHttpServer::answer(200, ada_profile.dump());
  // This profile is deliberately awkward: the id is a number, `orgs` is a string, and name, email
  // and avatar are absent.
  if (token == "Bearer acc-2")
    return LoopbackHttpServer::answer(200, R"({"id":7,"github_login":"grace","orgs":"none"})");
  if (token == "Bearer expired-secret") return LoopbackHttpServer::answer(401, R"({"error":"expired"})");
  if (token == "Bearer banned-secret") return LoopbackHttpServer::answer(403, R"({"error":"banned"})");
  if (token == "Bearer crashing-secret") return LoopbackHttpServer::answer(500, "oops");
  if (token == "Bearer overloaded-secret") return LoopbackHttpServer::answer(503, R"({"error":"busy"})");
  if (token == "Bearer moved-secret") return LoopbackHttpServer::answer(404, R"({"error":"gone"})");
  // The last two known tokens get a 200 whose body is no profile: one is not JSON at all, the
  // other is valid JSON but an array. The status code alone must not be enough to accept a token.
  if (token == "Bearer page-secret") return LoopbackHttpServer::answer(200, "<html>sign in</html>");
  if (token == "Bearer list-secret") return LoopbackHttpServer::answer(200, "[1,2]");
  return LoopbackHttpServer::answer(401, "{}");
}

class SignInApiTest : public ServerTest {
 protected:
  // The origin and the CA file are handed over before start(), so the server comes up already
  // pointed at service_ and able to verify its certificate.
  void start_with_service() {
    use_sign_in_service(service_.origin(), service_.ca_file());
    start();
  }
  json status() { return get("/api/pro/status", bearer()).json(); }
  HttpAnswer hand_over(const json& body) {
    return send_json(port(), http::verb::post, "/api/pro/auth/callback", body);
  }
  // Each stored credential as "name secret refresh".
  std::vector<std::string> stored_credentials() {
    // Opens the database file separately from the running server, so the rows show what was really
    // written and not what a route chooses to report.
    auto database = Database::open(data_folder() / database_file_name);
    // EXPECT and not ASSERT, because ASSERT macros return without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(database) << database.error();
    std::vector<std::string> rows;
    (void)(*database)->with_connection([&](Connection& connection) -> Result<void> {
      auto statement =
          connection.prepare("SELECT name, secret, refresh_secret FROM credentials ORDER BY name");
      if (!statement) return failure(statement.error());
      while (*statement->step()) {
        // A null refresh token is shown as "-", so a row without one, such as "account acc-2 -",
        // cannot be mistaken for a row with one.
        rows.push_back(statement->text(0) + " " + statement->text(1) + " " +
                       statement->optional_text(2).value_or("-"));
      }
      return {};
    });
    return rows;
  }
  // Works only for tokens that contain "secret"; "acc-2" and "gh-2" would pass unnoticed. A log
  // line using the word for any other purpose fails the test as well.
  void expect_no_secret_in_the_log() {
    for (const std::string& line : server_->log_lines())
      EXPECT_EQ(line.find("secret"), std::string::npos) << line;
  }

  LoopbackHttpsServer service_{sign_in_service_answer};
};

TEST_F(SignInApiTest, AVerifiedHandOverKeepsTheProfileAndTheTokensOnlyInThePrivateDatabase) {
  start_with_service();
  EXPECT_EQ(status()["authenticated"], false);

  const HttpAnswer handed = hand_over({{"token", "acc-secret"}, {"refresh_token", "ref-secret"}});
  EXPECT_EQ(handed.status, 200) << handed.body;
  EXPECT_EQ(handed.json(), (json{{"ok", true}}));
  // Exactly one request also shows that the status call before the hand-over did not contact the
  // service. ASSERT guards the index on the next line.
  ASSERT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(authorization(service_.requests()[0]), "Bearer acc-secret");

  // The whole object is compared, so a status answer that carried a token or any other extra field
  // would fail, as would one that dropped `team_org_id`.
  json expected = ada_profile;
  expected["authenticated"] = true;
  EXPECT_EQ(status(), expected);
  EXPECT_EQ(stored_credentials(), (std::vector<std::string>{"account acc-secret ref-secret"}));

  // A second sign-in replaces the account whole: no field of the first profile lingers, a numeric
  // id becomes text and an `orgs` that is no list counts as none.
  EXPECT_EQ(hand_over({{"token", "acc-2"}}).status, 200);
  // Name, email and avatar become null, while `team_org_id` disappears altogether instead of
  // turning null.
  EXPECT_EQ(status(), (json{{"authenticated", true},
                            {"id", "7"},
                            {"name", nullptr},
                            {"github_login", "grace"},
                            {"email", nullptr},
                            {"avatar_url", nullptr},
                            {"orgs", json::array()}}));
  // The second hand-over had no refresh token, so the old "ref-secret" must be gone; keeping it
  // would pair one account's token with another's.
  EXPECT_EQ(stored_credentials(), (std::vector<std::string>{"account acc-2 -"}));

  struct stat info {};
  ASSERT_EQ(::stat((data_folder() / database_file_name).c_str(), &info), 0);
  // The mask drops the file type bits, leaving the permissions: 0600 means that only the owning
  // user can read or write the file.
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(handed.body.find("secret"), std::string::npos);
  expect_no_secret_in_the_log();
}

TEST_F(SignInApiTest, ATokenTheServiceRefusesOrCannotCheckIsNotKept) {
  start_with_service();
  // A good session comes first, so that each refusal below has something it could wrongly
  // overwrite.
  ASSERT_EQ(hand_over({{"token", "acc-secret"}, {"refresh_token", "ref-secret"}}).status, 200);

  // The service's answers fall into three groups: 401 and 403 mean the token is bad, 500 and 503
  // mean try later, and a 404 or an unreadable 200 means the service is not speaking the expected
  // protocol. A 403 is passed on as 401.
  const struct {
    const char* token;
    unsigned status;
    const char* code;
  } cases[] = {
      {"expired-secret", 401, "INVALID_TOKEN"},
      {"banned-secret", 401, "INVALID_TOKEN"},
      {"crashing-secret", 503, "AUTH_SERVICE_UNAVAILABLE"},
      {"overloaded-secret", 503, "AUTH_SERVICE_UNAVAILABLE"},
      {"moved-secret", 502, "AUTH_SERVICE_INVALID"},
      {"page-secret", 502, "AUTH_SERVICE_INVALID"},
      {"list-secret", 502, "AUTH_SERVICE_INVALID"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.token);
    // The refresh token differs from the stored one, so a refused hand-over that saved only this
    // half would still show in the final row comparison.
    const HttpAnswer refused = hand_over({{"token", c.token}, {"refresh_token", "other-secret"}});
    EXPECT_EQ(refused.status, c.status) << refused.body;
    EXPECT_EQ(refused.json()["code"], c.code);
    EXPECT_TRUE(refused.json()["error"].is_string());
    EXPECT_EQ(refused.body.find("secret"), std::string::npos) << refused.body;
  }
  // The session from before stays as it was.
  EXPECT_EQ(status()["id"], "user-42");
  EXPECT_EQ(stored_credentials(), (std::vector<std::string>{"account acc-secret ref-secret"}));
  expect_no_secret_in_the_log();
}

TEST_F(SignInApiTest, AnUnreachableServiceSignsNobodyIn) {
  // Stopping the service first leaves its origin configured with nothing listening there, so the
  // connection itself fails.
  service_.stop();
  start_with_service();
  const HttpAnswer refused = hand_over({{"token", "acc-secret"}});
  EXPECT_EQ(refused.status, 502) << refused.body;
  // The code matters here because an unusable answer also gives 502, with AUTH_SERVICE_INVALID
  // instead.
  EXPECT_EQ(refused.json()["code"], "AUTH_SERVICE_UNREACHABLE");
  EXPECT_EQ(refused.body.find("secret"), std::string::npos) << refused.body;
  EXPECT_EQ(status()["authenticated"], false);
  EXPECT_TRUE(stored_credentials().empty());
  expect_no_secret_in_the_log();
}

TEST_F(SignInApiTest, SignOutForgetsTheAccountButKeepsTheGitHubToken) {
  start_with_service();
  // Signing out while nobody is signed in is no error.
  EXPECT_EQ(send_json(port(), http::verb::post, "/api/pro/sign-out", json::object()).status, 200);

  ASSERT_EQ(hand_over({{"token", "acc-secret"}, {"refresh_token", "ref-secret"}}).status, 200);
  // The page's path and the desktop host's path keep the GitHub token alike.
  const HttpAnswer github =
      send_json(port(), http::verb::post, "/api/github/credentials", {{"token", "gh-secret"}});
  EXPECT_EQ(github.status, 200) << github.body;
  EXPECT_EQ(github.body.find("secret"), std::string::npos);
  // Both rows exist side by side, in name order, so the sign-out below has to pick out the account
  // row.
  EXPECT_EQ(stored_credentials(),
            (std::vector<std::string>{"account acc-secret ref-secret", "github gh-secret -"}));
  // The second path writes to the same "github" row: afterwards it holds "gh-2", not a second
  // entry.
  ASSERT_EQ(send_json(port(), http::verb::post, "/api/github/auth/store-token", {{"token", "gh-2"}}).status,
            200);

  // Sent without a body, unlike the first sign-out with its empty object; both forms are accepted.
  const HttpAnswer signed_out = send_request(port(), http::verb::post, "/api/pro/sign-out", bearer());
  EXPECT_EQ(signed_out.status, 200) << signed_out.body;
  EXPECT_EQ(signed_out.json(), (json{{"ok", true}}));
  // Signed out, the profile fields are absent and not null, but `orgs` stays an empty list.
  EXPECT_EQ(status(), (json{{"authenticated", false}, {"orgs", json::array()}}));
  EXPECT_EQ(stored_credentials(), (std::vector<std::string>{"github gh-2 -"}));
}

TEST_F(SignInApiTest, AHandOverWithoutAUsableTokenOrWithoutTheInternalTokenChangesNothing) {
  start_with_service();
  ASSERT_EQ(hand_over({{"token", "acc-secret"}, {"refresh_token", "r"}}).status, 200);

  // Bodies are raw text so that broken JSON can be sent too. In the fourth row the JSON escapes
  // decode to a real carriage return and line feed, which would start a new header line if the
  // token were copied into the Authorization header.
  const struct {
    const char* path;
    std::string body;
    unsigned status;
  } refused[] = {
      {"/api/pro/auth/callback", R"({"token":"","refresh_token":""})", 400},
      {"/api/pro/auth/callback", R"({"refresh_token":"r2"})", 400},
      {"/api/pro/auth/callback", R"({"token":5})", 400},
      {"/api/pro/auth/callback", R"({"token":"acc\r\nX-Other: 1"})", 400},
      {"/api/pro/auth/callback", "not json", 400},
      {"/api/github/auth/store-token", R"({"token":""})", 400},
      {"/api/github/credentials", R"({"token":""})", 400},
      {"/api/github/credentials", R"({})", 400},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(send_request(port(), http::verb::post, c.path, json_headers(), c.body).status, c.status);
  }
  const Headers without_credentials = {{"Content-Type", "application/json"}};
  // The service would accept "acc-2", so only the missing internal token can cause this 401.
  EXPECT_EQ(send_request(port(), http::verb::post, "/api/pro/auth/callback", without_credentials,
                         R"({"token":"acc-2"})")
                .status,
            401);
  EXPECT_EQ(send_request(port(), http::verb::post, "/api/pro/sign-out", {}).status, 401);
  // Only the one good hand-over reached the service.
  EXPECT_EQ(service_.requests().size(), 1u);
  EXPECT_EQ(stored_credentials(), (std::vector<std::string>{"account acc-secret r"}));
  EXPECT_EQ(status()["authenticated"], true);
}

TEST(SignInSettings, OnlyHttpsOrLoopbackHttpOriginsAreAccepted) {
  const struct {
    const char* origin;
    std::optional<std::string> accepted;
  } cases[] = {
      {"https://auth.example.test", "https://auth.example.test"},
      {"https://auth.example.test:8443/", "https://auth.example.test:8443"},
      {"http://127.0.0.1:9000", "http://127.0.0.1:9000"},
      {"http://127.8.0.1", "http://127.8.0.1"},
      {"http://localhost:80", "http://localhost:80"},
      {"http://[::1]:9000", "http://[::1]:9000"},
      {"http://auth.example.test", std::nullopt},
      {"http://10.0.0.1:9000", std::nullopt},
      {"http://127.0.0.1.example.test", std::nullopt},
      {"http://128.0.0.1", std::nullopt},
      {"https://auth.example.test/path", std::nullopt},
      {"https://user@auth.example.test", std::nullopt},
      {"https://auth.example.test:0", std::nullopt},
      {"https://auth.example.test:99999", std::nullopt},
      {"https://", std::nullopt},
      {"ftp://127.0.0.1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    auto settings = resolve_sign_in_settings(c.origin, nullptr);
    // ASSERT keeps the two sides in step: past this line, a value in `settings` guarantees one in
    // `c.accepted`, which is dereferenced below.
    ASSERT_EQ(settings.has_value(), c.accepted.has_value());
    if (settings) {
      EXPECT_EQ(settings->origin, *c.accepted);
      EXPECT_EQ(settings->ca_file, std::nullopt);
    }
  }
  // Unset or empty falls back to the built-in origin, which is https.
  auto built_in = resolve_sign_in_settings("", "");
  ASSERT_TRUE(built_in) << built_in.error();
  EXPECT_TRUE(built_in->origin.starts_with("https://"));
  // The two settings are independent: a CA file is kept even when the origin falls back to the
  // built-in one.
  EXPECT_EQ(resolve_sign_in_settings(nullptr, "/tmp/ca.pem")->ca_file, "/tmp/ca.pem");
}

}  // namespace
}  // namespace kestrune::sidecar::testing
