// Who gets in: the internal token (bearer or session cookie), the page-token hand-over, and the
// Host check that keeps other sites out even when they resolve to loopback.
#include <gtest/gtest.h>

#include <string>

#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;

// Puts requests to a running server and checks which ones it lets in and which it refuses. The
// server is started before each test, so the tables can be built from its actual host and port.
// Most tests walk a table, send each row and compare status and headers, with a trace naming the
// row that failed. Access runs in two steps: a page request carrying the right token is answered
// with a session cookie, and that cookie, joined by the page key and a matching Origin for posts
// and streams, then does the work of the bearer token.
class AccessTest : public ServerTest {
 protected:
  void SetUp() override { start(); }

  // Follows the port in use: on port 8123 the name is kestrune_session_8123. A name spelled out in
  // the tests would hold for one port only.
  std::string cookie_name() const { return "kestrune_session_" + std::to_string(port()); }
};

// The headers are all the credentials a row sends; the description only labels a failure.
struct CredentialCase {
  const char* description;
  Headers headers;
  unsigned status;
};

// Each near miss differs from an accepted row in one respect: length, letter case, scheme or the
// place the token is carried. The scheme name is matched without regard to case, the token itself
// exactly. The token is not a valid cookie value either, so a cookie has to come from the
// page-token exchange.
TEST_F(AccessTest, ApiRequiresTheInternalToken) {
  const std::string token(test_token);
  const CredentialCase cases[] = {
      {"no credentials", {}, 401},
      {"wrong bearer", bearer("fedcba9876543210"), 401},
      {"token with one more character", bearer(token + "0"), 401},
      {"token upper-cased", bearer("0123456789ABCDEF"), 401},
      {"token under another scheme", {{"Authorization", "Basic " + token}}, 401},
      {"bare token", {{"Authorization", token}}, 401},
      {"token itself as the cookie", {{"Cookie", cookie_name() + "=" + token}}, 401},
      {"bearer", bearer(), 200},
      {"bearer with a lower-case scheme", {{"Authorization", "bearer " + token}}, 200},
  };
  for (const CredentialCase& test : cases) {
    SCOPED_TRACE(test.description);
    HttpAnswer answer = get("/api/health", test.headers);
    EXPECT_EQ(answer.status, test.status);
    // Only a refusal carries the error record; the health answer has other fields.
    if (test.status == 401) {
      EXPECT_EQ(answer.header("content-type"), "application/json");
      EXPECT_EQ(answer.json()["code"], "UNAUTHORIZED");
      // get throws when the field is absent or not a string, so this holds the type as well as the
      // content.
      EXPECT_FALSE(answer.json()["error"].get<std::string>().empty());
    }
  }
}

// Only the token parameter is taken out of the address; the path, the other parameters, their
// order and their escapes stay, so q=a%20b is not rewritten. When nothing else is left the
// question mark goes too. The last row spells the underscore as %5F, so the name has to be
// recognised after decoding.
TEST_F(AccessTest, CorrectPageTokenSetsTheSessionCookieAndDropsItFromTheAddress) {
  const std::string token(test_token);
  struct RedirectCase {
    std::string target;
    std::string location_path;
  };
  const RedirectCase cases[] = {
      {"/?_dt=" + token, "/"},
      {"/settings?tab=general&_dt=" + token + "&q=a%20b", "/settings?tab=general&q=a%20b"},
      {"/missions/7?%5Fdt=" + token, "/missions/7"},
  };
  for (const RedirectCase& test : cases) {
    SCOPED_TRACE(test.target);
    HttpAnswer answer = get(test.target);
    // Either redirect status will do here; the log test in api_test.cpp expects 303.
    EXPECT_TRUE(answer.status == 302 || answer.status == 303) << answer.status;
    EXPECT_EQ(answer.header("location"), "http://" + host() + test.location_path);
    std::string cookie = answer.header("set-cookie");
    // The name carries the port: two instances on one machine do not overwrite each other's session.
    EXPECT_TRUE(cookie.starts_with(cookie_name() + "=")) << cookie;
    // The leading semicolon makes this match an attribute, not text inside the cookie's value.
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; Path=/"), std::string::npos) << cookie;
  }
}

TEST_F(AccessTest, SessionCookieAloneGrantsApiAccess) {
  std::string cookie = session_cookie();
  // With an empty cookie the checks below would say nothing about sessions, so the test stops
  // here.
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(get("/api/health", {{"Cookie", cookie}}).status, 200);
  // The session has to be found between cookies set by others, not just when it stands alone.
  EXPECT_EQ(get("/api/health", {{"Cookie", "theme=dark; " + cookie + "; lang=en"}}).status, 200);
  // One extra character at the end spoils the value, so a matching beginning is not enough.
  EXPECT_EQ(get("/api/health", {{"Cookie", cookie + "0"}}).status, 401);
}

// Covers a wrong value, an empty one, a parameter without a value and the right token with one
// character too many. The status is left open: what counts is that no session starts and that a
// redirect, if there is one, does not repeat the parameter.
TEST_F(AccessTest, WrongPageTokenSetsNoCookie) {
  for (const std::string target :
       {"/?_dt=fedcba9876543210", "/?_dt=", "/?_dt", "/goals?_dt=0123456789abcdef0"}) {
    SCOPED_TRACE(target);
    HttpAnswer answer = get(target);
    EXPECT_FALSE(answer.has_header("set-cookie"));
    EXPECT_EQ(answer.header("location").find("_dt"), std::string::npos);
  }
}

// The token is the right one, so the 401 comes from where it is carried: an API address does not
// accept it in the query.
TEST_F(AccessTest, PageTokenDoesNotAuthenticateApiRequests) {
  EXPECT_EQ(get("/api/health?_dt=" + std::string(test_token)).status, 401);
}

TEST_F(AccessTest, PagesNeedNoToken) {
  HttpAnswer answer = get("/");
  EXPECT_EQ(answer.status, 200);
  // The page key goes in first thing, for the page's own scripts.
  EXPECT_EQ(answer.body,
            "<meta name=\"kestrune-page-key\" content=\"" + page_key() + "\">" + std::string(index_html));
  // The wrong key tried in OtherLocalPagesCannotUseTheApi is 64 zeros, so this length makes that
  // row fail on content and not on size.
  EXPECT_EQ(page_key().size(), 64u);
}

TEST_F(AccessTest, ForeignHostIsRefusedEverywhere) {
  const std::string own_port = std::to_string(port());
  // The next port up, such as 8124 for 8123. At 65535 it falls back to 1, which keeps it a valid
  // port that still differs from the server's.
  const std::string other_port = std::to_string(port() == 65535 ? 1 : port() + 1);
  const std::string hosts[] = {
      "evil.example",
      "evil.example:" + own_port,
      "127.0.0.1",
      "localhost",
      "127.0.0.1:" + other_port,
      "localhost:" + other_port,
      "127.0.0.2:" + own_port,
      "[::1]:" + own_port,
      "localhost.evil.example:" + own_port,
      "127.0.0.1:" + own_port + ".evil.example",
      "",
  };
  // Correct credentials go with every request, so a 403 can only come from the Host check.
  Headers credentials = bearer();
  for (const std::string& host : hosts) {
    for (const std::string target : {"/api/health", "/", "/assets/app.js", "/?_dt=0123456789abcdef"}) {
      SCOPED_TRACE("Host '" + host + "' " + target);
      // A fresh copy for each request. Adding to the shared list would pile up Host headers, and a
      // repeated Host is refused for a reason of its own.
      Headers headers = credentials;
      headers.emplace_back("Host", host);
      HttpAnswer answer = get(target, headers);
      EXPECT_EQ(answer.status, 403);
      EXPECT_EQ(answer.header("content-type"), "application/json");
      EXPECT_EQ(answer.json()["code"], "FORBIDDEN_HOST");
      // The last target carries the right page token, so this shows that a foreign Host gets no
      // session out of it.
      EXPECT_FALSE(answer.has_header("set-cookie"));
    }
  }
}

TEST_F(AccessTest, OwnLoopbackNamesAreAccepted) {
  for (const std::string& host :
       {"127.0.0.1:" + std::to_string(port()), "localhost:" + std::to_string(port())}) {
    SCOPED_TRACE(host);
    Headers headers = bearer();
    headers.emplace_back("Host", host);
    EXPECT_EQ(get("/api/health", headers).status, 200);
    // Sent without the bearer, since a page asks for no token.
    EXPECT_EQ(get("/", {{"Host", host}}).status, 200);
  }
}

TEST_F(AccessTest, MissingOrRepeatedHostIsRefused) {
  // Both requests carry the right token, so only the Host header can be what gets them refused.
  std::string token(test_token);
  std::string missing = exchange_raw(
      port(), "GET /api/health HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(missing.starts_with("HTTP/1.1 403")) << missing;
  // The server's own name comes first, so reading only the first Host header would let this
  // request through.
  std::string repeated = exchange_raw(port(), "GET /api/health HTTP/1.1\r\nHost: " + host() +
                                                  "\r\nHost: evil.example\r\nAuthorization: Bearer " + token +
                                                  "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(repeated.starts_with("HTTP/1.1 403")) << repeated;
}

// Another local page (a project's dev server on another port) shares the session cookie, since
// browsers do not tell ports apart. It can send a form, a no-cors fetch or a WebSocket, but it
// cannot make its Origin ours, nor read the page key out of our index page.
TEST_F(AccessTest, OtherLocalPagesCannotUseTheApi) {
  const std::string own = "http://" + host();
  const std::string other = "http://127.0.0.1:" + std::to_string(port() == 65535 ? 1 : port() + 1);
  const std::string cookie = session_cookie();
  const std::string key = page_key();
  ASSERT_FALSE(key.empty());
  // Well-formed JSON that the accepted rows post with a 204, so the refused rows that send it do
  // not fail because of the body.
  const std::string event = R"({"event":"probe"})";
  struct Case {
    const char* description;
    http::verb method;
    const char* target;
    Headers headers;
    std::string body;
    unsigned status;
  };
  // With the cookie, a post needs both an Origin of the server's own and the page key; having one
  // does not make up for the other. The bearer needs neither, but a foreign Origin still gets it
  // refused. The accepted sign-out does not end the session: the same cookie is used in the next
  // row and again for the streams.
  const Case cases[] = {
      {"a form post from another port",
       http::verb::post,
       "/api/telemetry/track",
       {{"Cookie", cookie}, {"Origin", other}, {"Content-Type", "multipart/form-data; boundary=b"}},
       "--b\r\nContent-Disposition: form-data; name=\"payload\"\r\n\r\n{}\r\n--b--\r\n",
       403},
      {"a no-cors post from another port",
       http::verb::post,
       "/api/telemetry/track",
       {{"Cookie", cookie}, {"Origin", other}, {"Content-Type", "text/plain"}},
       event,
       403},
      {"the same with the page key guessed right",
       http::verb::post,
       "/api/telemetry/track",
       {{"Cookie", cookie},
        {"Origin", other},
        {"Content-Type", "application/json"},
        {"X-Kestrune-Page-Key", key}},
       event,
       403},
      {"a multipart post without the page key",
       http::verb::post,
       "/api/telemetry/track",
       {{"Cookie", cookie}, {"Origin", own}, {"Content-Type", "multipart/form-data; boundary=b"}},
       "--b--\r\n",
       403},
      {"a JSON post without the page key",
       http::verb::post,
       "/api/telemetry/track",
       {{"Cookie", cookie}, {"Origin", own}, {"Content-Type", "application/json"}},
       event,
       403},
      {"a bodiless post without the page key",
       http::verb::post,
       "/api/pro/sign-out",
       {{"Cookie", cookie}, {"Origin", own}},
       "",
       403},
      {"a wrong page key",
       http::verb::post,
       "/api/pro/sign-out",
       {{"Cookie", cookie}, {"Origin", own}, {"X-Kestrune-Page-Key", std::string(64, '0')}},
       "",
       403},
      {"the page key without an Origin",
       http::verb::post,
       "/api/pro/sign-out",
       {{"Cookie", cookie}, {"X-Kestrune-Page-Key", key}},
       "",
       403},
      {"a read with the cookie and a foreign Origin",
       http::verb::get,
       "/api/health",
       {{"Cookie", cookie}, {"Origin", other}},
       "",
       403},
      {"bearer with a foreign Origin",
       http::verb::post,
       "/api/telemetry/track",
       {{"Authorization", "Bearer " + std::string(test_token)},
        {"Origin", other},
        {"Content-Type", "application/json"}},
       event,
       403},
      // The legitimate ones.
      {"the page's own JSON post",
       http::verb::post,
       "/api/telemetry/track",
       {{"Cookie", cookie},
        {"Origin", own},
        {"Content-Type", "application/json"},
        {"X-Kestrune-Page-Key", key}},
       event,
       204},
      {"the page's own bodiless post",
       http::verb::post,
       "/api/pro/sign-out",
       {{"Cookie", cookie},
        {"Origin", "http://localhost:" + std::to_string(port())},
        {"X-Kestrune-Page-Key", key}},
       "",
       200},
      {"the page's own read, without Origin", http::verb::get, "/api/health", {{"Cookie", cookie}}, "", 200},
      {"bearer without Origin",
       http::verb::post,
       "/api/telemetry/track",
       {{"Authorization", "Bearer " + std::string(test_token)}, {"Content-Type", "application/json"}},
       event,
       204},
      {"bearer from the host's asset origin",
       http::verb::post,
       "/api/telemetry/track",
       {{"Authorization", "Bearer " + std::string(test_token)},
        {"Origin", "http://asset.localhost"},
        {"Content-Type", "application/json"}},
       event,
       204},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.description);
    HttpAnswer answer = send_request(port(), test.method, test.target, test.headers, test.body);
    EXPECT_EQ(answer.status, test.status) << answer.body;
    // The Host check answers 403 as well, so the code is what shows which check refused the
    // request.
    if (test.status == 403) {
      EXPECT_EQ(answer.json()["code"], "CSRF_REJECTED");
    }
  }

  // The page key travels in the address here, because a browser's WebSocket cannot set headers of
  // its own.
  struct StreamCase {
    const char* description;
    Headers headers;
    std::string target;
    unsigned status;
  };
  const StreamCase streams[] = {
      {"cookie from another port", {{"Cookie", cookie}, {"Origin", other}}, "/ws?page_key=" + key, 403},
      {"cookie without the page key", {{"Cookie", cookie}, {"Origin", own}}, "/ws", 403},
      {"cookie without an Origin", {{"Cookie", cookie}}, "/ws?page_key=" + key, 403},
      {"bearer with a foreign Origin",
       {{"Authorization", "Bearer " + std::string(test_token)}, {"Origin", other}},
       "/ws",
       403},
      {"the page's own stream", {{"Cookie", cookie}, {"Origin", own}}, "/ws?page_key=" + key, 101},
      {"bearer without Origin", bearer(), "/ws", 101},
  };
  for (const StreamCase& test : streams) {
    SCOPED_TRACE(test.description);
    WebSocketClient client(port(), test.headers, 0, test.target);
    // 101 means the upgrade went through. A refusal arrives as a plain HTTP status, before any
    // stream exists.
    EXPECT_EQ(client.handshake_status(), test.status);
  }
}

}  // namespace
}  // namespace kestrune::sidecar::testing
