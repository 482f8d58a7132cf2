// JSON that this program did not write itself (session files, agent output, files of a repository,
// the page's requests and messages, answers of outside services), parsed with its nesting bounded:
// a value nested deeper than any real use would overflow the stack of every recursive walk over
// it, printing included, so such a text is refused before it is parsed.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string_view>

namespace kestrune {

// Arrays and objects nested deeper than this are no input of ours. Tool calls, answers of the
// services and the page's bodies stay within a few dozen levels.
inline constexpr std::size_t deepest_untrusted_json = 256;

// Whether the arrays and objects of `text` nest at most `deepest_untrusted_json` deep, brackets
// inside strings not counted. Exact for valid JSON; any other text is refused by the parser anyway.
bool json_nesting_within_bound(std::string_view text);

// The parsed value of `text`, or a discarded value when it is not JSON or nests too deep.
template <typename Json = nlohmann::json>
Json parse_untrusted_json(std::string_view text) {
  if (!json_nesting_within_bound(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

}  // namespace kestrune
