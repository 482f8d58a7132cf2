/*
 * Scans the text once, counting arrays and objects open outside strings, and stops at the first
 * bracket past the bound, so the check itself needs no recursion however deep the text nests.
 */
#include "common/untrusted_json.h"

namespace kestrune {

bool json_nesting_within_bound(std::string_view text) {
  std::size_t depth = 0;
  bool in_string = false;
  for (std::size_t at = 0; at < text.size(); ++at) {
    char c = text[at];
    if (in_string) {
      if (c == '\\') {
        ++at;  // the escaped character cannot end the string
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest_untrusted_json) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

}  // namespace kestrune
