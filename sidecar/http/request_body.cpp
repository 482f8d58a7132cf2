/*
 * Checks path, query and body values one at a time and returns either the value or a finished 400
 * answer for the handler to send. Body readers share one pattern: find_field looks the value up
 * under its accepted spellings, an absent field gives an empty optional, and a present one of the
 * wrong kind is refused. Optional query values follow the same pattern. Handlers therefore have
 * three outcomes to tell apart: refused, absent and given.
 */
#include "sidecar/http/request_body.h"

#include <algorithm>
#include <charconv>

#include "common/untrusted_json.h"
#include "sidecar/store/record_ids.h"

namespace kestrune::sidecar {

namespace {

// Lists the choices for a refusal's message: a and b become "a", "b".
template <typename Choices>
std::string one_of(const Choices& choices) {
  std::string text;
  for (std::string_view choice : choices) {
    if (!text.empty()) text += ", ";
    text += "\"" + std::string(choice) + "\"";
  }
  return text;
}

template <typename Choices>
bool is_choice(std::string_view value, const Choices& choices) {
  return std::ranges::find(choices, value) != std::ranges::end(choices);
}

// Serves both choice_field overloads, whose lists differ only in type. Matching is exact,
// including case. `names` must not be empty, because the refusal quotes its first entry, even when
// the client used another spelling.
template <typename Choices>
Checked<std::optional<std::string>> checked_choice(const nlohmann::json& body,
                                                   std::initializer_list<std::string_view> names,
                                                   const Choices& choices) {
  const nlohmann::json* field = find_field(body, names);
  if (field == nullptr) return std::nullopt;
  if (!field->is_string() || !is_choice(field->get_ref<const std::string&>(), choices)) {
    return std::unexpected(
        bad_request(std::string(*names.begin()) + " must be one of " + one_of(choices) + "."));
  }
  return field->get<std::string>();
}

}  // namespace

ApiResponse bad_request(std::string_view message, std::string_view code) {
  return ApiResponse::error(400, code, message);
}

ApiResponse not_found(std::string_view what) {
  return ApiResponse::error(404, "NOT_FOUND", std::string(what) + " not found");
}

Checked<nlohmann::json> json_object_text(std::string_view text) {
  // Checked on the raw text before parsing, so text nested too deeply never reaches the parser.
  if (!json_nesting_within_bound(text)) {
    return std::unexpected(bad_request("The JSON is nested more than " +
                                       std::to_string(deepest_untrusted_json) + " levels deep."));
  }
  nlohmann::json parsed = parse_untrusted_json(text);
  // A failed parse shows up as a discarded value, so broken JSON and valid JSON of another kind,
  // such as a list, get the same answer.
  if (parsed.is_discarded() || !parsed.is_object())
    return std::unexpected(bad_request("The request body must be a JSON object."));
  return parsed;
}

Checked<nlohmann::json> json_object_body(const ApiRequest& request, bool empty_is_object) {
  std::string_view body = request.body;
  // Lets routes whose fields are all optional be called without a body. Otherwise an empty body
  // goes to json_object_text like any other text.
  if (body.empty() && empty_is_object) return nlohmann::json::object();
  return json_object_text(body);
}

Checked<std::string> id_parameter(const ApiRequest& request, std::string_view name) {
  auto found = request.path_parameters.find(name);
  // A path parameter is required, so a missing one is refused just like a malformed one, unlike in
  // id_query.
  if (found == request.path_parameters.end() || !is_plain_id(found->second))
    return std::unexpected(bad_request("The id in the address is not a valid id.", "INVALID_ID"));
  return found->second;
}

Checked<std::optional<std::string>> id_query(const ApiRequest& request, std::string_view name) {
  auto found = request.query.find(name);
  if (found == request.query.end()) return std::nullopt;
  // A value that is present but empty still goes through this check; only a missing one counts as
  // not given.
  if (!is_plain_id(found->second))
    return std::unexpected(bad_request(std::string(name) + " is not a valid id.", "INVALID_ID"));
  return found->second;
}

Checked<std::optional<std::string>> choice_query(const ApiRequest& request, std::string_view name,
                                                 std::initializer_list<std::string_view> choices) {
  auto found = request.query.find(name);
  if (found == request.query.end()) return std::nullopt;
  if (!is_choice(found->second, choices))
    return std::unexpected(bad_request(std::string(name) + " must be one of " + one_of(choices) + "."));
  return found->second;
}

// A limit above `largest` is refused and not lowered to it. `fallback` is returned as it is,
// without a range check, so the caller must pick a sensible one.
Checked<std::int64_t> limit_query(const ApiRequest& request, std::int64_t fallback, std::int64_t largest) {
  auto found = request.query.find("limit");
  if (found == request.query.end()) return fallback;
  const std::string& text = found->second;
  std::int64_t limit = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), limit);
  // from_chars stops at the first character that is no digit, so "10abc" parses as 10 and only the
  // end comparison refuses it. Empty text, a leading '+' and numbers too large for 64 bits are
  // refused through `error` or that comparison.
  if (error != std::errc() || end != text.data() + text.size() || limit < 1 || limit > largest) {
    return std::unexpected(
        bad_request("limit must be a whole number from 1 to " + std::to_string(largest) + "."));
  }
  return limit;
}

// The order of `names` decides, not the order in the body. With names a and b, {"a": null, "b": 1}
// gives b's value, since a null does not stop the search. The pointer leads into `body`, so it
// must not outlive it or be used after the body is changed.
const nlohmann::json* find_field(const nlohmann::json& body, std::initializer_list<std::string_view> names) {
  for (std::string_view name : names) {
    auto found = body.find(name);
    if (found != body.end() && !found->is_null()) return &*found;
  }
  return nullptr;
}

Checked<std::optional<std::string>> text_field(const nlohmann::json& body,
                                               std::initializer_list<std::string_view> names,
                                               std::size_t longest) {
  const nlohmann::json* field = find_field(body, names);
  if (field == nullptr) return std::nullopt;
  // The length counts bytes and not characters, so an accented letter in UTF-8 uses up two or
  // more. An empty text passes and stays distinct from an absent field.
  if (!field->is_string() || field->get_ref<const std::string&>().size() > longest) {
    return std::unexpected(bad_request(std::string(*names.begin()) + " must be a text of at most " +
                                       std::to_string(longest) + " bytes."));
  }
  return field->get<std::string>();
}

Checked<std::optional<bool>> boolean_field(const nlohmann::json& body,
                                           std::initializer_list<std::string_view> names) {
  const nlohmann::json* field = find_field(body, names);
  if (field == nullptr) return std::nullopt;
  // Nothing is converted: 1 and "true" are refused.
  if (!field->is_boolean())
    return std::unexpected(bad_request(std::string(*names.begin()) + " must be true or false."));
  return field->get<bool>();
}

Checked<std::optional<std::int64_t>> integer_field(const nlohmann::json& body,
                                                   std::initializer_list<std::string_view> names,
                                                   std::int64_t smallest, std::int64_t largest) {
  const nlohmann::json* field = find_field(body, names);
  if (field == nullptr) return std::nullopt;
  // The kind is tested first because get would throw on a text or a list. A number written as 5.0
  // is parsed as floating point and refused, even though its value is whole.
  bool fits = field->is_number_integer() && field->get<std::int64_t>() >= smallest &&
              field->get<std::int64_t>() <= largest;
  if (!fits) {
    return std::unexpected(bad_request(std::string(*names.begin()) + " must be a whole number from " +
                                       std::to_string(smallest) + " to " + std::to_string(largest) + "."));
  }
  return field->get<std::int64_t>();
}

// For choices written out in the call; the overload below takes a list put together at run time.
Checked<std::optional<std::string>> choice_field(const nlohmann::json& body,
                                                 std::initializer_list<std::string_view> names,
                                                 std::initializer_list<std::string_view> choices) {
  return checked_choice(body, names, choices);
}

Checked<std::optional<std::string>> choice_field(const nlohmann::json& body,
                                                 std::initializer_list<std::string_view> names,
                                                 const std::vector<std::string>& choices) {
  return checked_choice(body, names, choices);
}

Checked<std::optional<std::string>> id_field(const nlohmann::json& body,
                                             std::initializer_list<std::string_view> names) {
  const nlohmann::json* field = find_field(body, names);
  if (field == nullptr) return std::nullopt;
  // Answers with INVALID_ID, the same code the path and query readers use, so a client can tell a
  // bad id from other bad input.
  if (!field->is_string() || !is_plain_id(field->get_ref<const std::string&>())) {
    return std::unexpected(bad_request(std::string(*names.begin()) + " is not a valid id.", "INVALID_ID"));
  }
  return field->get<std::string>();
}

}  // namespace kestrune::sidecar
