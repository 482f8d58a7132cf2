#include "sidecar/http/api_message.h"

#include <nlohmann/json.hpp>

namespace kestrune::sidecar {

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
