#include "sidecar/http/json_text.h"

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "sidecar/http/api_message.h"

namespace kestrune::sidecar {

void JsonText::separate() {
  if (needs_comma_) text_.push_back(',');
}

JsonText& JsonText::begin_object() {
  separate();
  text_.push_back('{');
  needs_comma_ = false;
  return *this;
}

JsonText& JsonText::end_object() {
  text_.push_back('}');
  needs_comma_ = true;
  return *this;
}

JsonText& JsonText::begin_array() {
  separate();
  text_.push_back('[');
  needs_comma_ = false;
  return *this;
}

JsonText& JsonText::end_array() {
  text_.push_back(']');
  needs_comma_ = true;
  return *this;
}

JsonText& JsonText::key(std::string_view name) {
  separate();
  string(name);
  text_.push_back(':');
  needs_comma_ = false;
  return *this;
}

JsonText& JsonText::value(std::string_view text) {
  separate();
  string(text);
  needs_comma_ = true;
  return *this;
}

JsonText& JsonText::value(std::int64_t number) {
  separate();
  char digits[24];
  auto written = std::to_chars(std::begin(digits), std::end(digits), number);
  text_.append(digits, written.ptr);
  needs_comma_ = true;
  return *this;
}

JsonText& JsonText::value(bool truth) {
  separate();
  text_.append(truth ? "true" : "false");
  needs_comma_ = true;
  return *this;
}

JsonText& JsonText::null() {
  separate();
  text_.append("null");
  needs_comma_ = true;
  return *this;
}

JsonText& JsonText::value(const std::optional<std::string>& text) {
  return text ? value(std::string_view(*text)) : null();
}

JsonText& JsonText::value(const std::vector<std::string>& texts) {
  begin_array();
  for (const std::string& text : texts) value(std::string_view(text));
  return end_array();
}

void JsonText::string(std::string_view text) {
  // Beyond ASCII, what counts as malformed UTF-8 and what replaces it is nlohmann's to decide.
  if (std::ranges::any_of(text, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    text_.append(dump_json(nlohmann::json(std::string(text))));
    return;
  }
  constexpr std::string_view hex_digits = "0123456789abcdef";
  auto plain = [](char c) { return c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20; };
  text_.push_back('"');
  while (!text.empty()) {
    // The characters that need no escape go over in one piece.
    std::size_t run = std::ranges::find_if_not(text, plain) - text.begin();
    text_.append(text.substr(0, run));
    if (run == text.size()) break;
    char c = text[run];
    text.remove_prefix(run + 1);
    switch (c) {
      case '"':
        text_.append("\\\"");
        break;
      case '\\':
        text_.append("\\\\");
        break;
      case '\b':
        text_.append("\\b");
        break;
      case '\f':
        text_.append("\\f");
        break;
      case '\n':
        text_.append("\\n");
        break;
      case '\r':
        text_.append("\\r");
        break;
      case '\t':
        text_.append("\\t");
        break;
      default:
        text_.append("\\u00");
        text_.push_back(hex_digits[static_cast<unsigned char>(c) >> 4]);
        text_.push_back(hex_digits[static_cast<unsigned char>(c) & 0x0f]);
    }
  }
  text_.push_back('"');
}

}  // namespace kestrune::sidecar
