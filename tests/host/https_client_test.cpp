/*
 * Sends one POST through two clients that differ only in their CA file to a loopback HTTPS server.
 * The client given the server's own CA gets the echo, while the one left with the system store
 * fails before the server records a request.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/http_client.h"
#include "support/loopback_https_server.h"

namespace kestrune::platform {
namespace {

using kestrune::testing::LoopbackHttpServer;
using kestrune::testing::LoopbackHttpsServer;

TEST(HttpsClient, TrustsTheGivenCaFileInsteadOfTheSystemStore) {
  LoopbackHttpsServer server([](const auto& request) {
    // The body is put in without JSON escaping, so it must stay plain text such as x.
    return LoopbackHttpServer::answer(200, "{\"got\":\"" + request.body + "\"}");
  });
  const HttpRequest request{
      .method = "POST", .url = server.origin() + "/api/echo", .headers = {}, .body = "x"};

  const HttpClient trusting({.connect_timeout_ms = 5000, .use_proxy = false, .ca_file = server.ca_file()});
  const auto answer = trusting.send(request);
  ASSERT_TRUE(answer) << answer.error().description;
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "{\"got\":\"x\"}");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/api/echo");

  // The system store does not know the test CA.
  const HttpClient system_store({.connect_timeout_ms = 5000, .use_proxy = false});
  const auto refused = system_store.send(request);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().stage, HttpFailure::Stage::send);
  // Still the one request of the first client.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
}  // namespace kestrune::platform
