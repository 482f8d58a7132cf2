// Requests as the front end sends them: the bearer token, and JSON bodies with their content type.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "tests/sidecar/support/http_client.h"
#include "tests/sidecar/support/test_server.h"

namespace kestrune::sidecar::testing {

inline Headers json_headers(Headers extra = {}) {
  Headers headers = bearer();
  headers.emplace_back("Content-Type", "application/json");
  headers.insert(headers.end(), extra.begin(), extra.end());
  return headers;
}

inline HttpAnswer send_json(std::uint16_t port, boost::beast::http::verb method, std::string_view target,
                            const nlohmann::json& body, Headers extra = {}) {
  return send_request(port, method, target, json_headers(std::move(extra)), body.dump());
}

// A server test that talks to the API as the front end does, and waits for what agents do meanwhile.
class JsonApiTest : public ServerTest {
 protected:
  HttpAnswer send(boost::beast::http::verb method, std::string_view target,
                  const nlohmann::json& body = nlohmann::json::object()) {
    return send_json(port(), method, target, body);
  }
  nlohmann::json read(std::string_view target) {
    HttpAnswer answer = get(target, bearer());
    EXPECT_EQ(answer.status, 200u) << target << ": " << answer.body;
    return answer.json();
  }
  // Polls `target` until `done` holds for its answer; runs over ssh on a busy machine take a while.
  nlohmann::json until(std::string_view target, const std::function<bool(const nlohmann::json&)>& done) {
    using namespace std::chrono_literals;
    nlohmann::json answer;
    for (auto deadline = std::chrono::steady_clock::now() + 30s;
         std::chrono::steady_clock::now() < deadline;) {
      answer = read(target);
      if (done(answer)) return answer;
      std::this_thread::sleep_for(5ms);
    }
    ADD_FAILURE() << "waited in vain on " << target << ": " << answer.dump();
    return answer;
  }
};

}  // namespace kestrune::sidecar::testing
