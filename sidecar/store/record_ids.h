// Ids and time stamps of the records the server makes.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kestrune::sidecar {

// "<prefix>-" followed by 16 random lower-case hexadecimal digits.
std::string new_record_id(std::string_view prefix);

// 1 to 128 letters, digits, '-', '_' or '.', not starting with '.' or '-': safe in a path segment,
// a file name, a log line and a command's arguments alike (never taken for an option).
bool is_plain_id(std::string_view id);

// ISO 8601 in UTC with milliseconds ("2025-03-01T09:30:00.000Z"), so comparing texts orders times.
std::string iso8601(std::chrono::system_clock::time_point time);
std::string now_iso8601();
// The time of a text in the form iso8601 writes; null for any other text.
std::optional<std::chrono::system_clock::time_point> parse_iso8601(std::string_view text);

}  // namespace kestrune::sidecar
