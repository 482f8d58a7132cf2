// Who gets in: the internal token (bearer or session cookie), the page-token hand-over, and the
// Host check that keeps other sites out even when they resolve to loopback.
#include <gtest/gtest.h>

#include <string>

#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;

// Starts a server for each test, so no session carries over from one test to the next.
class AccessTest : public ServerTest {
 protected:
  void SetUp() override { start(); }

  // The session cookie the server hands out for a correct _dt, as name=value.
  std::string session_cookie() {
    // The cookie is cut at the first semicolon, which drops the attributes. With no semicolon
    // find() gives npos and the whole text is kept, so an empty header yields an empty result,
    // which the caller has to check.
    HttpAnswer answer = get("/?_dt=" + std::string(test_token));
    std::string set_cookie = answer.header("set-cookie");
    return set_cookie.substr(0, set_cookie.find(';'));
  }
};

struct CredentialCase {
  const char* description;
  Headers headers;
  unsigned status;
};

// The token must match exactly, in length and in case, while the name of the scheme may be in
// either case. The token sent as the cookie's value is refused, so the session cookie has to carry
// something other than the token itself.
TEST_F(AccessTest, ApiRequiresTheInternalToken) {
  const std::string token(test_token);
  const CredentialCase cases[] = {
      {"no credentials", {}, 401},
      {"wrong bearer", bearer("fedcba9876543210"), 401},
      {"token with one more character", bearer(token + "0"), 401},
      {"token upper-cased", bearer("0123456789ABCDEF"), 401},
      {"token under another scheme", {{"Authorization", "Basic " + token}}, 401},
      {"bare token", {{"Authorization", token}}, 401},
      {"token itself as the cookie", {{"Cookie", "kestrune_session=" + token}}, 401},
      {"bearer", bearer(), 200},
      {"bearer with a lower-case scheme", {{"Authorization", "bearer " + token}}, 200},
  };
  for (const CredentialCase& test : cases) {
    SCOPED_TRACE(test.description);
    HttpAnswer answer = get("/api/health", test.headers);
    EXPECT_EQ(answer.status, test.status);
    if (test.status == 401) {
      EXPECT_EQ(answer.header("content-type"), "application/json");
      EXPECT_EQ(answer.json()["code"], "UNAUTHORIZED");
      EXPECT_FALSE(answer.json()["error"].get<std::string>().empty());
    }
  }
}

// Removes just the token from the query: the other parameters keep their order and their escapes,
// so a%20b is not decoded. The parameter's name is matched after decoding, as %5Fdt counts as _dt.
// When it was the sole parameter, the question mark goes with it.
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
    EXPECT_TRUE(answer.status == 302 || answer.status == 303) << answer.status;
    EXPECT_EQ(answer.header("location"), "http://" + host() + test.location_path);
    std::string cookie = answer.header("set-cookie");
    EXPECT_TRUE(cookie.starts_with("kestrune_session=")) << cookie;
    // HttpOnly hides the cookie from page scripts and SameSite=Strict keeps it off cross-site
    // requests. Without Path=/ a cookie set at /missions/7 would be limited to /missions and never
    // reach /api.
    EXPECT_NE(cookie.find("; HttpOnly"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; SameSite=Strict"), std::string::npos) << cookie;
    EXPECT_NE(cookie.find("; Path=/"), std::string::npos) << cookie;
  }
}

// The cookie is found between others in the header, and its value must match exactly: one added
// character gives 401.
TEST_F(AccessTest, SessionCookieAloneGrantsApiAccess) {
  std::string cookie = session_cookie();
  ASSERT_FALSE(cookie.empty());
  EXPECT_EQ(get("/api/health", {{"Cookie", cookie}}).status, 200);
  EXPECT_EQ(get("/api/health", {{"Cookie", "theme=dark; " + cookie + "; lang=en"}}).status, 200);
  EXPECT_EQ(get("/api/health", {{"Cookie", cookie + "0"}}).status, 401);
}

// An empty value and a parameter without a value count as wrong tokens too. The server may
// redirect or not, but a Location it sends must not repeat the parameter.
TEST_F(AccessTest, WrongPageTokenSetsNoCookie) {
  for (const std::string target :
       {"/?_dt=fedcba9876543210", "/?_dt=", "/?_dt", "/goals?_dt=0123456789abcdef0"}) {
    SCOPED_TRACE(target);
    HttpAnswer answer = get(target);
    EXPECT_FALSE(answer.has_header("set-cookie"));
    EXPECT_EQ(answer.header("location").find("_dt"), std::string::npos);
  }
}

// The hand-over through the query is for pages. An API path answers 401 even with the correct
// token there.
TEST_F(AccessTest, PageTokenDoesNotAuthenticateApiRequests) {
  EXPECT_EQ(get("/api/health?_dt=" + std::string(test_token)).status, 401);
}

TEST_F(AccessTest, PagesNeedNoToken) {
  HttpAnswer answer = get("/");
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, index_html);
}

TEST_F(AccessTest, ForeignHostIsRefusedEverywhere) {
  const std::string own_port = std::to_string(port());
  // Takes the neighbouring port, for example 51001 for 51000. At 65535 it falls back to 1, because
  // 65536 is no valid port.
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
  // A valid bearer goes with each request, so a refusal can come from the Host alone and not from
  // missing credentials.
  Headers credentials = bearer();
  for (const std::string& host : hosts) {
    // Covers an API path, a page, an asset and a token hand-over. The last one would normally set
    // a cookie, so the Host check has to come before the hand-over.
    for (const std::string target : {"/api/health", "/", "/assets/app.js", "/?_dt=0123456789abcdef"}) {
      SCOPED_TRACE("Host '" + host + "' " + target);
      Headers headers = credentials;
      headers.emplace_back("Host", host);
      HttpAnswer answer = get(target, headers);
      EXPECT_EQ(answer.status, 403);
      EXPECT_EQ(answer.header("content-type"), "application/json");
      EXPECT_EQ(answer.json()["code"], "FORBIDDEN_HOST");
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
    EXPECT_EQ(get("/", {{"Host", host}}).status, 200);
  }
}

// Sends raw request text so that the number of Host lines is exactly what the test needs. In the
// second request the first Host is the right one, so a server that read just the first would let
// it through.
TEST_F(AccessTest, MissingOrRepeatedHostIsRefused) {
  std::string token(test_token);
  std::string missing = exchange_raw(
      port(), "GET /api/health HTTP/1.1\r\nAuthorization: Bearer " + token + "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(missing.starts_with("HTTP/1.1 403")) << missing;
  std::string repeated = exchange_raw(port(), "GET /api/health HTTP/1.1\r\nHost: " + host() +
                                                  "\r\nHost: evil.example\r\nAuthorization: Bearer " + token +
                                                  "\r\nConnection: close\r\n\r\n");
  EXPECT_TRUE(repeated.starts_with("HTTP/1.1 403")) << repeated;
}

}  // namespace
}  // namespace kestrune::sidecar::testing
