// Plain text and JSON values every layer of the server reads and answers with.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::sidecar {

// Text with blanks, tabs and line breaks removed at both ends.
std::string trimmed(std::string_view text);
// The characters of UTF-8 text, for limits people count in characters rather than bytes.
std::size_t character_count(std::string_view text);

// JSON null for a missing value.
nlohmann::json nullable(const std::optional<std::string>& value);
// The parsed JSON text, or `fallback` when it is missing or does not parse.
nlohmann::json parsed_or(const std::optional<std::string>& json_text, nlohmann::json fallback);

// The SHA-256 of the parts as hexadecimal text, each part's length taken in, so that no two
// different lists of parts run together into the same text.
std::string digest_of_parts(std::initializer_list<std::string_view> parts);

}  // namespace kestrune::sidecar
