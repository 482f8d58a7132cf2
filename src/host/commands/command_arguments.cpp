/*
 * Reads typed values out of a command's JSON arguments and words a failure when one is missing or
 * of the wrong type. The readers fetch the value through member, pass its failure on, and then
 * check the JSON type without converting: the number 5 is not accepted as text. The object holds
 * only a reference to the call, so it must not outlive it.
 */
#include "host/commands/command_arguments.h"

#include <cmath>

namespace kestrune::host {
namespace {

// The JSON reader's description of what it found.
std::string describe(const nlohmann::json& value) {
  // Arrays and objects are named by kind only, which keeps their content out of the message.
  switch (value.type()) {
    case nlohmann::json::value_t::null:
      return "null";
    case nlohmann::json::value_t::boolean:
      return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case nlohmann::json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case nlohmann::json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case nlohmann::json::value_t::number_float:
      return "floating point `" + value.dump() + "`";
    case nlohmann::json::value_t::string:
      return "string " + value.dump();
    case nlohmann::json::value_t::array:
      return "sequence";
    case nlohmann::json::value_t::object:
      return "map";
    default:
      return "value";
  }
}

// For the value true where text is wanted this gives: invalid type: boolean `true`, expected a
// string.
std::string invalid_type(const nlohmann::json& value, const std::string& expected) {
  return "invalid type: " + describe(value) + ", expected " + expected;
}

}  // namespace

std::string CommandArguments::invalid(const std::string& key, const std::string& reason) const {
  return "invalid args `" + key + "` for command `" + call_.command + "`: " + reason;
}

// The pointer leads into the call's own JSON and is good only while that stays unchanged.
// Arguments that are not an object count as a missing key; a null member is found, and is left to
// the reader's type check.
Result<const nlohmann::json*> CommandArguments::member(const std::string& key) const {
  if (call_.args.is_object()) {
    const auto found = call_.args.find(key);
    if (found != call_.args.end()) return &*found;
  }
  return failure(invalid(key, "command " + call_.command + " missing required key " + key));
}

Result<std::string> CommandArguments::text(const std::string& key) const {
  auto value = member(key);
  if (!value) return failure(value.error());
  if (!(*value)->is_string()) return failure(invalid(key, invalid_type(**value, "a string")));
  return (*value)->get<std::string>();
}

Result<std::optional<std::string>> CommandArguments::optional_text(const std::string& key) const {
  // The key must be known to exist before it is indexed, because reading an absent key from a
  // const JSON object is undefined.
  if (!call_.args.is_object() || !call_.args.contains(key) || call_.args[key].is_null()) return std::nullopt;
  auto value = text(key);
  if (!value) return failure(value.error());
  return std::optional<std::string>(std::move(*value));
}

Result<bool> CommandArguments::boolean(const std::string& key) const {
  auto value = member(key);
  if (!value) return failure(value.error());
  if (!(*value)->is_boolean()) return failure(invalid(key, invalid_type(**value, "a boolean")));
  return (*value)->get<bool>();
}

Result<std::uint32_t> CommandArguments::unsigned32(const std::string& key) const {
  auto value = member(key);
  if (!value) return failure(value.error());
  const nlohmann::json& number = **value;
  // The JSON parser stores whole numbers from zero up as unsigned, but a value built from a signed
  // C++ integer is stored as signed, so both forms are tried. 4294967295 passes and 4294967296
  // does not.
  if (number.is_number_unsigned() && number.get<std::uint64_t>() <= UINT32_MAX) {
    return static_cast<std::uint32_t>(number.get<std::uint64_t>());
  }
  // is_number_integer is true for unsigned values as well; they were judged above and are kept out
  // of this signed read.
  if (number.is_number_integer() && !number.is_number_unsigned() && number.get<std::int64_t>() >= 0 &&
      number.get<std::int64_t>() <= UINT32_MAX) {
    return static_cast<std::uint32_t>(number.get<std::int64_t>());
  }
  // A whole number out of range, such as -1, is reported as a bad value; 1.5 or a text is reported
  // as a bad type.
  if (number.is_number_integer())
    return failure(invalid(key, "invalid value: " + describe(number) + ", expected u32"));
  return failure(invalid(key, invalid_type(number, "u32")));
}

Result<HeaderList> CommandArguments::headers(const std::string& key) const {
  auto value = member(key);
  if (!value) return failure(value.error());
  if (!(*value)->is_object()) return failure(invalid(key, invalid_type(**value, "a map")));
  HeaderList list;
  for (const auto& [name, header_value] : (*value)->items()) {
    // One member that is not text fails the whole argument, and the message names the argument's
    // key, not the header.
    if (!header_value.is_string()) return failure(invalid(key, invalid_type(header_value, "a string")));
    list.emplace_back(name, header_value.get<std::string>());
  }
  return list;
}

Result<std::vector<std::string>> CommandArguments::text_list(const std::string& key) const {
  auto value = member(key);
  if (!value) return failure(value.error());
  if (!(*value)->is_array()) return failure(invalid(key, invalid_type(**value, "a sequence")));
  std::vector<std::string> list;
  for (const auto& item : **value) {
    if (!item.is_string()) return failure(invalid(key, invalid_type(item, "a string")));
    list.push_back(item.get<std::string>());
  }
  return list;
}

}  // namespace kestrune::host
