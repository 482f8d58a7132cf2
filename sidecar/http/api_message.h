// What an API handler receives and answers.
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sidecar/http/http_types.h"
#include "sidecar/http/url.h"

namespace kestrune::sidecar {

class IdempotencyReservation;

using PathParameters = std::map<std::string, std::string, std::less<>>;

struct ApiRequest {
  const HttpRequest& message;      // method, header fields and body as received
  std::string_view path;           // as received, still percent-encoded
  PathParameters path_parameters;  // decoded values of the pattern's ":name" segments
  QueryValues query;               // decoded
  // The request's Idempotency-Key, for routes that keep their answer with the record they make.
  const IdempotencyReservation* idempotency = nullptr;
};

struct ApiResponse {
  unsigned status = 200;
  std::string content_type = "application/json";
  std::string body;
  // Further header fields, for the few answers that are not JSON.
  std::vector<std::pair<std::string, std::string>> headers;

  static ApiResponse json(const nlohmann::json& value, unsigned status = 200);
  // The ApiError record: {"error": message, "code": code}.
  static ApiResponse error(unsigned status, std::string_view code, std::string_view message);
};

// Serialises without throwing: text that is not UTF-8 is replaced, not refused.
std::string dump_json(const nlohmann::json& value);

}  // namespace kestrune::sidecar
