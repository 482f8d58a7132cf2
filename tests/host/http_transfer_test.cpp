// Transfers that never end on their own: a stall and an endless body each fail with a clear error.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "misbehaving_http_server.h"
#include "platform/http_client.h"

namespace kestrune::platform {
namespace {

using kestrune::testing::MisbehavingHttpServer;
using ::testing::HasSubstr;

TEST(HttpTransfer, AnAnswerThatStallsAfterItsHeadersFailsOnceNoByteCameForTheStallTime) {
  MisbehavingHttpServer server(MisbehavingHttpServer::Behaviour::stall_after_headers);
  // Only a connect time-out, as the update download had: it ends nothing once connected.
  const HttpClient client(HttpClientSettings{.connect_timeout_ms = 5'000, .stall_timeout_ms = 300});
  const auto answer = client.send({.url = server.url()});
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().stage, HttpFailure::Stage::body);
  EXPECT_EQ(answer.error().description, "no data for 300 ms");
}

TEST(HttpTransfer, AnEndlessBodyIsRefusedPastItsLimitInsteadOfFillingMemory) {
  MisbehavingHttpServer server(MisbehavingHttpServer::Behaviour::endless_body);
  const HttpClient client(HttpClientSettings{.stall_timeout_ms = 5'000});
  const auto answer = client.send({.url = server.url(), .max_body_bytes = 1024 * 1024});
  ASSERT_FALSE(answer);
  EXPECT_THAT(answer.error().description, HasSubstr("larger than 1048576 bytes"));
}

}  // namespace
}  // namespace kestrune::platform
