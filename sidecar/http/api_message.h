// What an API handler receives and answers: the server's own types, so that routes, repositories
// and the pipeline compile without the HTTP library, which only sidecar/http/ sees.
#pragma once

#include <map>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sidecar/http/url.h"

namespace kestrune::sidecar {

class IdempotencyReservation;

using PathParameters = std::map<std::string, std::string, std::less<>>;

// The methods routes answer; `other` stands for any further one, which no route answers.
enum class HttpMethod { get, post, put, patch, delete_, other };

// As on the request line ("GET", "DELETE", ...).
std::string_view method_name(HttpMethod method);

struct HeaderField {
  std::string_view name;
  std::string_view value;
};

// Its views point into the received request, which outlives the handler's call.
struct ApiRequest {
  HttpMethod method = HttpMethod::other;
  std::string_view path;             // as received, still percent-encoded
  PathParameters path_parameters;    // decoded values of the pattern's ":name" segments
  QueryValues query;                 // decoded
  std::vector<HeaderField> headers;  // as received, in their order
  std::string_view body;
  // The request's Idempotency-Key, for routes that keep their answer with the record they make.
  const IdempotencyReservation* idempotency = nullptr;

  // The value of the first header field called `name` (in any case), empty when there is none.
  std::string_view header(std::string_view name) const;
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
// Appends `text` as a JSON string, as dump_json writes it.
void append_json_string(std::string& json, std::string_view text);

}  // namespace kestrune::sidecar
