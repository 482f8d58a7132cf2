/*
 * Appends JSON tokens to one growing string, with a single flag deciding where commas go. Openers
 * and keys clear the flag, values and closers set it, and separate() reads it before the next
 * token. Nesting is not checked, so callers must pair begin and end calls and write a key before
 * each member's value.
 */
#include "sidecar/http/json_text.h"

#include <charconv>
#include <iterator>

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

// Calls string() and not value(), which would leave the flag set and put a comma after the colon.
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
  // The longest number, -9223372036854775808, takes 20 characters, so to_chars cannot run out of
  // room.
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

void JsonText::string(std::string_view text) { append_json_string(text_, text); }

}  // namespace kestrune::sidecar
