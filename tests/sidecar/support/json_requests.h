// Requests as the front end sends them: the bearer token, and JSON bodies with their content type.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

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

}  // namespace kestrune::sidecar::testing
