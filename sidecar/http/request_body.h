// Reading what a request carries (JSON body fields, ids, list limits) with the 400 answers that
// refuse malformed input, shared by every area's handlers.
#pragma once

#include <cstdint>
#include <expected>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sidecar/http/api_message.h"
#include "sidecar/text/text_values.h"

namespace kestrune::sidecar {

// A value, or the refusal the handler answers instead of going on.
template <typename T>
using Checked = std::expected<T, ApiResponse>;

ApiResponse bad_request(std::string_view message, std::string_view code = "BAD_REQUEST");
// 404 with "<what> not found".
ApiResponse not_found(std::string_view what);

// The text parsed as a JSON object, refused when it is not one or nests deeper than
// `deepest_untrusted_json`.
Checked<nlohmann::json> json_object_text(std::string_view text);
// The body parsed by json_object_text. An empty body counts as {} only when `empty_is_object`.
Checked<nlohmann::json> json_object_body(const ApiRequest& request, bool empty_is_object = false);

// The path parameter `name`, refused unless it is a plain id.
Checked<std::string> id_parameter(const ApiRequest& request, std::string_view name);
// The query value `name` when given, refused unless it is a plain id.
Checked<std::optional<std::string>> id_query(const ApiRequest& request, std::string_view name);
// The query value `name` when given, refused unless it is one of `choices`.
Checked<std::optional<std::string>> choice_query(const ApiRequest& request, std::string_view name,
                                                 std::initializer_list<std::string_view> choices);
// The query value "limit": `fallback` when absent, else a whole number from 1 to `largest`.
Checked<std::int64_t> limit_query(const ApiRequest& request, std::int64_t fallback, std::int64_t largest);

// Body fields may come under more than one spelling (camelCase or snake_case); the first one
// present wins. Null counts as absent.
const nlohmann::json* find_field(const nlohmann::json& body, std::initializer_list<std::string_view> names);
Checked<std::optional<std::string>> text_field(const nlohmann::json& body,
                                               std::initializer_list<std::string_view> names,
                                               std::size_t longest = 10000);
Checked<std::optional<bool>> boolean_field(const nlohmann::json& body,
                                           std::initializer_list<std::string_view> names);
// A whole number from `smallest` to `largest`.
Checked<std::optional<std::int64_t>> integer_field(const nlohmann::json& body,
                                                   std::initializer_list<std::string_view> names,
                                                   std::int64_t smallest, std::int64_t largest);
Checked<std::optional<std::string>> choice_field(const nlohmann::json& body,
                                                 std::initializer_list<std::string_view> names,
                                                 std::initializer_list<std::string_view> choices);
Checked<std::optional<std::string>> choice_field(const nlohmann::json& body,
                                                 std::initializer_list<std::string_view> names,
                                                 const std::vector<std::string>& choices);
Checked<std::optional<std::string>> id_field(const nlohmann::json& body,
                                             std::initializer_list<std::string_view> names);
}  // namespace kestrune::sidecar
