/*
 * Names request methods, finds header fields and writes JSON answers. dump_json walks a value
 * recursively and appends all of it to one string: keys and strings go through append_json_string,
 * numbers, booleans and null through nlohmann. Both ways of making an ApiResponse end in
 * dump_json, so their bodies are escaped alike.
 */
#include "sidecar/http/api_message.h"

#include <algorithm>
#include <cctype>
#include <nlohmann/json.hpp>

namespace kestrune::sidecar {

std::string_view method_name(HttpMethod method) {
  // Without a default label the compiler can warn when a new method is left out here.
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

// The result points into the request's own text, and a field with an empty value looks the same as
// a missing one.
std::string_view ApiRequest::header(std::string_view name) const {
  auto same_name = [name](const HeaderField& field) {
    return std::ranges::equal(field.name, name, [](unsigned char a, unsigned char b) {
      return std::tolower(a) == std::tolower(b);
    });
  };
  auto found = std::ranges::find_if(headers, same_name);
  return found == headers.end() ? std::string_view() : found->value;
}

namespace {

std::string nlohmann_dump(const nlohmann::json& value) {
  // Compact output, with characters beyond ASCII left as UTF-8 and malformed bytes replaced where
  // the default handler would throw.
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// nlohmann's serialiser escapes a string a byte at a time, which for long texts (an agent's
// output on its way to the live stream) costs more than storing them; the containers and strings
// are written here, everything else by nlohmann.
void append_json(std::string& json, const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      json.push_back('{');
      for (auto item = value.begin(); item != value.end(); ++item) {
        if (item != value.begin()) json.push_back(',');
        // Keys may hold quotes or control characters as well, so they are escaped like any string.
        append_json_string(json, item.key());
        json.push_back(':');
        append_json(json, item.value());
      }
      json.push_back('}');
      return;
    }
    case nlohmann::json::value_t::array: {
      json.push_back('[');
      for (auto item = value.begin(); item != value.end(); ++item) {
        if (item != value.begin()) json.push_back(',');
        append_json(json, *item);
      }
      json.push_back(']');
      return;
    }
    case nlohmann::json::value_t::string:
      // Taken by reference, which spares a copy of a long text.
      append_json_string(json, value.get_ref<const std::string&>());
      return;
    default:
      json += nlohmann_dump(value);
  }
}

}  // namespace

std::string dump_json(const nlohmann::json& value) {
  std::string json;
  append_json(json, value);
  return json;
}

void append_json_string(std::string& json, std::string_view text) {
  // Beyond ASCII, what counts as malformed UTF-8 and what replaces it is nlohmann's to decide.
  if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    // The dump brings its own quotes, so nothing may be added around it. One such byte sends the
    // whole text this way.
    json += nlohmann_dump(nlohmann::json(std::string(text)));
    return;
  }
  constexpr std::string_view hex_digits = "0123456789abcdef";
  auto plain = [](char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; };
  json.push_back('"');
  while (!text.empty()) {
    // The characters that need no escape go over in one piece.
    std::size_t run = std::ranges::find_if_not(text, plain) - text.begin();
    json.append(text.substr(0, run));
    // Nothing is left to escape, and text[run] would lie past the end.
    if (run == text.size()) break;
    char c = text[run];
    text.remove_prefix(run + 1);
    switch (c) {
      case '"':
        json.append("\\\"");
        break;
      case '\\':
        json.append("\\\\");
        break;
      case '\b':
        json.append("\\b");
        break;
      case '\f':
        json.append("\\f");
        break;
      case '\n':
        json.append("\\n");
        break;
      case '\r':
        json.append("\\r");
        break;
      case '\t':
        json.append("\\t");
        break;
      // Control characters without a short form: 0x1f gives the digits 1 and f after the "00".
      default:
        json.append("\\u00");
        json.push_back(hex_digits[static_cast<unsigned char>(c) >> 4]);
        json.push_back(hex_digits[static_cast<unsigned char>(c) & 0x0f]);
    }
  }
  json.push_back('"');
}

ApiResponse ApiResponse::json(const nlohmann::json& value, unsigned status) {
  return {status, "application/json", dump_json(value)};
}

ApiResponse ApiResponse::error(unsigned status, std::string_view code, std::string_view message) {
  // The message is escaped on the way, so it may hold any text. nlohmann sorts keys, so "code"
  // comes first in the body.
  return json(nlohmann::json{{"error", message}, {"code", code}}, status);
}

}  // namespace kestrune::sidecar
