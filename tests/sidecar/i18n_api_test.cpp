// The interface language the page reports: kept with the settings, answered in the configuration,
// and refused unless it is one of the front end's language codes.
#include <gtest/gtest.h>

#include "tests/sidecar/support/json_requests.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;

// Changes the language through the API of a running server and reads it back from the
// configuration, so a test sees what was kept and not only what the change answered. The tests
// call start() themselves before their first request. restart() replaces the server within one
// test, and a value read after it must have been stored outside the server object.
class LanguageApiTest : public ServerTest {
 protected:
  HttpAnswer set_language(const json& body) {
    return send_json(port(), http::verb::patch, "/api/i18n/language", body);
  }
  json configured_language() {
    HttpAnswer answer = get("/api/config", bearer());
    EXPECT_EQ(answer.status, 200) << answer.body;
    return answer.json()["language"];
  }
  void restart() {
    // Ends the old server before the next one is made, so the two never run side by side.
    server_.reset();
    start();
  }
};

TEST_F(LanguageApiTest, TheChosenLanguageIsTheConfiguredOneAndOutlivesARestart) {
  start();
  EXPECT_EQ(configured_language(), "en");

  HttpAnswer answer = set_language({{"code", "de"}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  EXPECT_EQ(answer.json(), json({{"code", "de"}}));
  EXPECT_EQ(configured_language(), "de");

  // The code differs from the default and from the earlier choice, so neither can pass for the
  // stored value after the restart.
  ASSERT_EQ(set_language({{"code", "ar"}}).status, 200);
  restart();
  EXPECT_EQ(configured_language(), "ar");
}

TEST_F(LanguageApiTest, RefusesAnythingButASupportedCodeAndKeepsTheLastOne) {
  start();
  ASSERT_EQ(set_language({{"code", "ja"}}).status, 200);

  // Codes are compared exactly: no case folding, no region cut-off.
  for (const json& body :
       {json{{"code", "xx"}}, json{{"code", "DE"}}, json{{"code", "pt-BR"}}, json{{"code", ""}},
        json{{"code", 7}}, json{{"code", nullptr}}, json{{"language", "fr"}}}) {
    SCOPED_TRACE(body.dump());
    HttpAnswer answer = set_language(body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.json()["code"], "UNSUPPORTED_LANGUAGE");
    EXPECT_NE(answer.json()["error"].get<std::string>().find("en, ja, es"), std::string::npos);
  }
  // None of these is a JSON object, so there is no code to judge and the answer is BAD_REQUEST
  // instead of UNSUPPORTED_LANGUAGE.
  for (const char* body : {"", "[\"de\"]", "{broken"}) {
    SCOPED_TRACE(body);
    // Sent as raw text, because a json value could not carry a broken body.
    HttpAnswer answer = send_request(port(), http::verb::patch, "/api/i18n/language", json_headers(), body);
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.json()["code"], "BAD_REQUEST");
  }
  // Seven refused codes and three refused bodies later, the value set at the start must still
  // stand.
  EXPECT_EQ(configured_language(), "ja");
}

TEST_F(LanguageApiTest, TheConfigurationAcceptsTheSameCodesUnderLanguage) {
  start();
  ASSERT_EQ(send_json(port(), http::verb::patch, "/api/config", {{"language", "sv"}}).status, 200);
  EXPECT_EQ(configured_language(), "sv");
  HttpAnswer refused = send_json(port(), http::verb::patch, "/api/config", {{"language", "xx"}});
  EXPECT_EQ(refused.status, 400);
  // The same unknown code is reported as INVALID_SETTING here and as UNSUPPORTED_LANGUAGE by the
  // language endpoint.
  EXPECT_EQ(refused.json()["code"], "INVALID_SETTING");
  EXPECT_EQ(configured_language(), "sv");
}

TEST_F(LanguageApiTest, NeedsTheInternalToken) {
  start();
  // The body and its content type are valid, so the 401 comes from the missing token.
  HttpAnswer answer = send_request(port(), http::verb::patch, "/api/i18n/language",
                                   {{"Content-Type", "application/json"}}, R"({"code":"de"})");
  EXPECT_EQ(answer.status, 401);
  EXPECT_EQ(configured_language(), "en");
}

}  // namespace
}  // namespace kestrune::sidecar::testing
