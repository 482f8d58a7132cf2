// One file's part of a unified patch, as hunks of numbered lines.
#pragma once

#include <nlohmann/json.hpp>
#include <string_view>

namespace kestrune::sidecar {

// A file's diff shows at most this many lines; a note line says how many more there were.
inline constexpr std::size_t most_diff_lines = 20'000;

// {header, lines: [{type: "addition", "deletion" or "context", content, oldLineNumber,
// newLineNumber}]} per hunk of `path` in `patch`; a binary file has none.
nlohmann::json file_hunks(std::string_view patch, std::string_view path,
                          std::size_t most_lines = most_diff_lines);

}  // namespace kestrune::sidecar
