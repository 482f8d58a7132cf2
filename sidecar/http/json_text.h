// Writes a JSON answer straight into its text, for lists whose records would otherwise each become
// a tree of allocated nodes only to be serialised and freed again. The text is byte for byte what
// dump_json gives for the same value, provided the caller writes each object's keys in sorted order
// (the order nlohmann's objects keep).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrune::sidecar {

class JsonText {
 public:
  JsonText& begin_object();
  JsonText& end_object();
  JsonText& begin_array();
  JsonText& end_array();
  JsonText& key(std::string_view name);

  JsonText& value(std::string_view text);
  JsonText& value(const char* text) { return value(std::string_view(text)); }
  JsonText& value(const std::string& text) { return value(std::string_view(text)); }
  JsonText& value(std::int64_t number);
  JsonText& value(bool truth);
  JsonText& null();
  // Null when absent.
  JsonText& value(const std::optional<std::string>& text);
  JsonText& value(const std::vector<std::string>& texts);

  std::string take() { return std::move(text_); }

 private:
  void separate();
  void string(std::string_view text);

  std::string text_;
  bool needs_comma_ = false;
};

}  // namespace kestrune::sidecar
