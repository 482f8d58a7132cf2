#include "sidecar/http/api_message.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace kestrune::sidecar {

std::string_view method_name(HttpMethod method) {
  switch (method) {
    case HttpMethod::get:
      return "GET";
    case HttpMethod::post:
      return "POST";
    case HttpMethod::put:
      return "PUT";
    case HttpMethod::patch:
      return "PATCH";
    case HttpMethod::delete_:
      return "DELETE";
    case HttpMethod::other:
      break;
  }
  return "OTHER";
}

std::string_view ApiRequest::header(std::string_view name) const {
  auto same_name = [name](const HeaderField& field) {
    return std::ranges::equal(field.name, name, [](unsigned char a, unsigned char b) {
      return std::tolower(a) == std::tolower(b);
    });
  };
  auto found = std::ranges::find_if(headers, same_name);
  return found == headers.end() ? std::string_view() : found->value;
}

std::string dump_json(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

ApiResponse ApiResponse::json(const nlohmann::json& value, unsigned status) {
  return {status, "application/json", dump_json(value)};
}

ApiResponse ApiResponse::error(unsigned status, std::string_view code, std::string_view message) {
  return json(nlohmann::json{{"error", message}, {"code", code}}, status);
}

}  // namespace kestrune::sidecar
